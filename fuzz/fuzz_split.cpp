// The whole conversion of arbitrary bytes with every record kernel this
// processor runs, each run twice with very different settings, checked
// against the literal model and against plain counts.
//
// Every input is a complete source: line feeds, carriage returns, 0x1A,
// zero bytes, bytes above 0x7F and lines far longer than a piece are all
// fair.  One run reads everything at once on a single thread; the other
// uses two workers, chunks just above the smallest allowed, reads of a few
// bytes at a time and the smallest output buffers, with the exact sizes
// picked from the input so that the fuzzer moves the cuts around.  Any
// broken invariant aborts with a message naming it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "in_memory.h"
#include "lines/record_kernel.h"
#include "memory_file.h"
#include "records/pieces.h"
#include "references.h"
#include "run/splitter.h"
#include "runnable_kernels.h"

namespace {

void require(bool holds, const char* invariant) {
    if (holds) return;
    std::fprintf(stderr, "fuzz_split (%s kernel): invariant broken: %s\n",
                 active_record_kernel().name, invariant);
    std::abort();
}

// Buffers larger than any input the fuzzer makes, so the whole source is
// one read and one chunk (the tool's own megabyte buffers would spend most
// of every run clearing memory).
split_options whole_buffers() {
    split_options options;
    options.threads = 1;
    options.chunk_bytes = std::size_t{1} << 14;
    options.read_bytes = std::size_t{1} << 14;
    options.output_bytes = std::size_t{1} << 14;
    return options;
}

// Small sizes derived from the input, so that the same input always runs
// the same way and a crash reproduces from its file alone.
split_options small_buffers(const std::string& source) {
    std::uint64_t h = 14695981039346656037ull ^ source.size();
    for (std::size_t i = 0; i < source.size() && i < 64; ++i) {
        h = (h ^ static_cast<unsigned char>(source[i])) * 1099511628211ull;
    }
    split_options options;
    options.threads = 2;
    options.chunk_bytes = max_piece_chars + 1 + h % 2048;
    options.read_bytes = 1 + (h >> 12) % 7;
    options.output_bytes = 1 + (h >> 16) % 8192;  // raised to the smallest allowed size
    return options;
}

// Pieces of the source counted on their own terms: the source ends at the
// first 0x1A; a carriage return directly before a line feed is dropped; a
// piece ends after a line feed or at 2047 characters, and whatever is left
// at the end is one more piece.
std::int64_t count_pieces(const std::string& source) {
    std::int64_t pieces = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < source.size() && source[i] != '\x1a'; ++i) {
        if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
        ++length;
        if (source[i] == '\n' || length == max_piece_chars) {
            ++pieces;
            length = 0;
        }
    }
    return pieces + (length != 0 ? 1 : 0);
}

// Checks the shape of an output file and returns its number of lines: every
// line ends in CR LF, holds nothing but blanks, digits, minus signs and full
// stops, and is at least as long as the five field widths.
std::int64_t count_output_lines(const std::string& out) {
    constexpr std::size_t min_line = 16 + 4 * 10 + 2;
    std::int64_t lines = 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '\r') {
            require(i + 1 < out.size() && out[i + 1] == '\n', "a CR in the output ends a line");
        } else if (c == '\n') {
            require(i > 0 && out[i - 1] == '\r', "every output line ends in CR LF");
            require(i + 1 - line_start >= min_line, "an output line fills its field widths");
            ++lines;
            line_start = i + 1;
        } else {
            require(c == ' ' || c == '-' || c == '.' || (c >= '0' && c <= '9'),
                    "output lines hold only number text and blanks");
        }
    }
    require(line_start == out.size(), "the output ends with a complete line");
    return lines;
}

// Both runs of `source` with the active kernel: the same bytes and counts,
// the literal model's, and lines of the right shape, one for every piece.
void check_runs(const std::string& source, const model_output& want, std::int64_t pieces) {
    const split_output a = run_split(source, whole_buffers());
    const split_output b = run_split(source, small_buffers(source));

    require(a.result.status == split_status::done, "the run with whole buffers succeeds");
    require(b.result.status == split_status::done, "the run with small buffers succeeds");
    require(a.positive == b.positive, "both runs write the same positive file");
    require(a.negative == b.negative, "both runs write the same negative file");
    require(a.result.positive_count == b.result.positive_count, "both runs count alike (positive)");
    require(a.result.negative_count == b.result.negative_count, "both runs count alike (negative)");

    require(a.positive == want.positive, "the positive file equals the literal model's");
    require(a.negative == want.negative, "the negative file equals the literal model's");
    require(a.result.positive_count == want.positive_count, "positive count equals the model's");
    require(a.result.negative_count == want.negative_count, "negative count equals the model's");

    const std::int64_t positive_lines = count_output_lines(a.positive);
    const std::int64_t negative_lines = count_output_lines(a.negative);
    require(positive_lines == a.result.positive_count, "positive lines equal the positive count");
    require(negative_lines == a.result.negative_count, "negative lines equal the negative count");
    require(positive_lines + negative_lines == pieces,
            "every piece of the source gives exactly one output line");
}

// The kernels checked on every input, found once.
const std::vector<const record_kernel*> kernels = runnable_record_kernels();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    const model_output want = reference_split(source);
    const std::int64_t pieces = count_pieces(source);
    for (const record_kernel* kernel : kernels) {
        use_record_kernel(*kernel);
        check_runs(source, want, pieces);
    }
    return 0;
}
