// Micro-benchmarks of the per-record work, in ns per call.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "field_texts.h"
#include "lines/output_line.h"
#include "lines/placed_line.h"
#include "numbers/decimal_field.h"
#include "numbers/number_text.h"
#include "numbers/scan_field.h"
#include "records/column_masks.h"
#include "records/pieces.h"
#include "records/records_in_place.h"

namespace {

// Fields of the benchmark's source profiles (generators/make_source.cpp).
using field_maker = std::string (*)(std::mt19937_64&);

// The string starts as ten blanks because the field is written in place through data(), so its
// storage must already be there.
std::string output_form(std::mt19937_64& rng) {
    std::string field(10, ' ');
    field_texts::put_output_form_field(rng, 2 + field_texts::pick(rng, 2), 0, field.data());
    return field;
}

// The fixed seed makes a profile give the same texts on every call with the same count, so
// benchmarks that share a maker are timed on identical input.
std::vector<std::string> fields_of(field_maker make, std::size_t count) {
    std::mt19937_64 rng(1);
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < count; ++i) fields.push_back(make(rng));
    return fields;
}

std::vector<std::string> typical_fields(std::size_t count) {
    return fields_of(field_texts::mixed_field, count);
}

// Runs before the timed loop of its callers, so the cost of scanning is not part of their figures.
std::vector<double> scanned(const std::vector<std::string>& fields) {
    std::vector<double> values;
    for (const std::string& f : fields) values.push_back(scan_field_fast(f.data()));
    return values;
}

// The baseline for BM_scan_field_fast, which scans the same texts.
void BM_scan_field_literal(benchmark::State& state) {
    const auto fields = typical_fields(4096);
    std::size_t i = 0;
    for (auto _ : state) {
        double v;
        // Columns 0 to 9 are both included, the ten columns of one field. The mask wraps the index
        // without a division and works because 4096 is a power of two: after 4095 comes 0 again.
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

// Needs at least 4096 values, since the masked index runs up to 4095 and is not checked against
// the vector's size.
void number_text_bench(benchmark::State& state, const std::vector<double>& values, int decimals) {
    char out[max_number_text];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(write_number_text(values[i++ & 4095], decimals, out));
        // Makes the compiler treat the bytes in out as read, so that it can't drop the writes
        // being timed.
        benchmark::ClobberMemory();
    }
}

void BM_number_text_typical(benchmark::State& state) {
    // The temporary vector lives until the call returns, so the reference stays valid for the
    // whole timed loop.
    number_text_bench(state, scanned(typical_fields(4096)), static_cast<int>(state.range(0)));
}
// Gives two runs, one at 2 and one at 3 decimals; state.range(0) carries the number.
BENCHMARK(BM_number_text_typical)->Arg(2)->Arg(3);

// Values whose text lies on or next to a rounding half: the fast path must
// hand them to the exact conversion.
void BM_number_text_knife_edge(benchmark::State& state) {
    std::vector<double> values;
    std::mt19937_64 rng(2);
    // A draw of 12345 gives 12345.5 / 1000 = 12.3455, halfway between 12.345 and 12.346 at three
    // decimals. Most such values have no exact double, so they land just beside the half.
    for (int i = 0; i < 4096; ++i) values.push_back((rng() % 100000 + 0.5) / 1000.0);
    number_text_bench(state, values, 3);
}
BENCHMARK(BM_number_text_knife_edge);

// Uses the same values as BM_number_text_typical, so its time compares directly with that
// benchmark's run at 3 decimals.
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

// One field by the decimal path, by the profile its texts come from.
void BM_decimal_field(benchmark::State& state, field_maker make) {
    const auto fields = fields_of(make, 4096);
    char out[max_field_text];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(write_decimal_field(fields[i++ & 4095].data(), 3, 10, out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_decimal_field, mixed, field_texts::mixed_field);
BENCHMARK_CAPTURE(BM_decimal_field, messy, field_texts::messy_field);
BENCHMARK_CAPTURE(BM_decimal_field, near_half, field_texts::near_half_field);

// One whole record, piece to routed line, with all five fields from one
// profile: copied (output form) or written by the decimal path.
void BM_record(benchmark::State& state, field_maker make) {
    // Five fields for each of 1024 records: record i takes fields i * 5 to i * 5 + 4, so record 2
    // takes 10 to 14.
    const auto fields = fields_of(make, 5 * 1024);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < 1024; ++i) {
        std::string line = "000001";
        // Six columns of sequence number and five fields of ten make a record of 56 columns,
        // without a line end.
        for (std::size_t f = 0; f < record_field_count; ++f) line += fields[i * 5 + f];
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
BENCHMARK_CAPTURE(BM_record, output_form, output_form);
BENCHMARK_CAPTURE(BM_record, mixed, field_texts::mixed_field);
BENCHMARK_CAPTURE(BM_record, messy, field_texts::messy_field);

// The decimal part of a record alone, from its window and masks to its
// line: the whole-record path against the field-by-field decimal path it
// stands in for, on records of one profile.
using line_writer = std::size_t (*)(const char*, const column_masks&, char*);

// Both writers get the same records for a given maker, so a placed and a field_by_field run differ
// only in the writer called.
void BM_decimal_record(benchmark::State& state, field_maker make, line_writer write) {
    const auto fields = fields_of(make, 5 * 1024);
    struct record {
        std::string window;
        column_masks masks;
    };
    std::vector<record> records;
    for (std::size_t i = 0; i < 1024; ++i) {
        std::string window = "000001";
        for (std::size_t f = 0; f < record_field_count; ++f) window += fields[i * 5 + f];
        // Pads the 56 columns with blanks to the full window, as the classifier may read past the
        // record's last column.
        window.resize(record_copy_bytes, ' ');
        // The masks are made here, ahead of the timed loop, so classifying the columns is left out
        // of the figure; BM_record times a whole record instead.
        records.push_back({window, record_columns_only(classify_columns(window.data()))});
    }
    char out[max_output_line];
    std::size_t i = 0;
    for (auto _ : state) {
        const record& r = records[i++ & 1023];
        benchmark::DoNotOptimize(write(r.window.data(), r.masks, out));
        benchmark::ClobberMemory();
    }
    // Shows in the report which way of placing texts this build uses. The field_by_field runs
    // carry the label too, though they don't go through write_placed_line.
    state.SetLabel(placed_line::placement_kind);
}

// Gives write_placed_line the exact signature of line_writer, so it can be passed to
// BM_decimal_record just as write_decimal_line is.
std::size_t placed(const char* columns, const column_masks& masks, char* out) {
    return write_placed_line(columns, masks, out);
}

BENCHMARK_CAPTURE(BM_decimal_record, placed_mixed, field_texts::mixed_field, placed);
BENCHMARK_CAPTURE(BM_decimal_record, field_by_field_mixed, field_texts::mixed_field,
                  write_decimal_line);
BENCHMARK_CAPTURE(BM_decimal_record, placed_messy, field_texts::messy_field, placed);
BENCHMARK_CAPTURE(BM_decimal_record, field_by_field_messy, field_texts::messy_field,
                  write_decimal_line);
BENCHMARK_CAPTURE(BM_decimal_record, placed_near_half, field_texts::near_half_field, placed);
BENCHMARK_CAPTURE(BM_decimal_record, field_by_field_near_half, field_texts::near_half_field,
                  write_decimal_line);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which must be in the global one to
// be the program's entry.
BENCHMARK_MAIN();
