// Micro-benchmarks of the per-record work, in ns per call.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "number_text.h"
#include "pieces.h"
#include "record_layout.h"
#include "scan_field.h"

namespace {

// Typical field texts: right-aligned values with two or three decimals.
std::vector<std::string> typical_fields(std::size_t count) {
    std::mt19937_64 rng(1);
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < count; ++i) {
        // Digits right-aligned, a full stop two or three from the end, and
        // now and then a minus sign; composed from the right.
        std::string text(10, ' ');
        const int decimals = i % 2 ? 2 : 3;
        std::uint64_t value = rng() % 1000000;
        int col = 9;
        for (int d = 0; d < decimals; ++d, value /= 10)
            text[col--] = static_cast<char>('0' + value % 10);
        text[col--] = '.';
        do {
            text[col--] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        if (rng() % 3 == 0) text[col] = '-';
        fields.push_back(text);
    }
    return fields;
}

std::vector<double> scanned(const std::vector<std::string>& fields) {
    std::vector<double> values;
    for (const std::string& f : fields) values.push_back(scan_field_fast(f.data()));
    return values;
}

void BM_scan_field_literal(benchmark::State& state) {
    const auto fields = typical_fields(4096);
    std::size_t i = 0;
    for (auto _ : state) {
        double v;
        scan_field(fields[i++ & 4095].data(), 0, 9, '.', &v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_scan_field_literal);

void BM_scan_field_fast(benchmark::State& state) {
    const auto fields = typical_fields(4096);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(scan_field_fast(fields[i++ & 4095].data()));
}
BENCHMARK(BM_scan_field_fast);

void number_text_bench(benchmark::State& state, const std::vector<double>& values, int decimals) {
    char out[max_number_text];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(write_number_text(values[i++ & 4095], decimals, out));
        benchmark::ClobberMemory();
    }
}

void BM_number_text_typical(benchmark::State& state) {
    number_text_bench(state, scanned(typical_fields(4096)), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_number_text_typical)->Arg(2)->Arg(3);

// Values whose text lies on or next to a rounding half: the fast path must
// hand them to the exact conversion.
void BM_number_text_knife_edge(benchmark::State& state) {
    std::vector<double> values;
    std::mt19937_64 rng(2);
    for (int i = 0; i < 4096; ++i) values.push_back((rng() % 100000 + 0.5) / 1000.0);
    number_text_bench(state, values, 3);
}
BENCHMARK(BM_number_text_knife_edge);

void BM_number_text_exact(benchmark::State& state) {
    const auto values = scanned(typical_fields(4096));
    char out[max_number_text];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(write_number_text_exact(values[i++ & 4095], 3, out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_number_text_exact);

// One whole record, piece to routed line: records already in output form
// (copied), and records whose fields must be scanned and formatted.
void record_bench(benchmark::State& state, bool output_form) {
    const auto fields = typical_fields(4096);
    std::vector<std::string> lines;
    for (int i = 0; i < 1024; ++i) {
        std::string line = "000001";
        for (int f = 0; f < record_field_count; ++f) {
            std::string field = fields[(i * 5 + f) & 4095];
            // Typical fields have two or three decimals at random; a field
            // with three where the output writes two is not in output form.
            if (output_form)
                field = std::to_string((i * 7 + f) % 100000) + (f < 2 ? ".25" : ".125");
            line += std::string(10 - std::min<std::size_t>(field.size(), 10), ' ') + field;
        }
        lines.push_back(line);
    }
    char positive[max_output_line], negative[max_output_line];
    char* const destination[2] = {positive, negative};
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& line = lines[i++ & 1023];
        bool is_negative;
        benchmark::DoNotOptimize(
            format_piece(piece{line.data(), line.size(), true}, destination, &is_negative));
        benchmark::DoNotOptimize(is_negative);
        benchmark::ClobberMemory();
    }
}

void BM_record_in_output_form(benchmark::State& state) {
    record_bench(state, true);
}
BENCHMARK(BM_record_in_output_form);

void BM_record_scanned(benchmark::State& state) {
    record_bench(state, false);
}
BENCHMARK(BM_record_scanned);

}  // namespace

BENCHMARK_MAIN();
