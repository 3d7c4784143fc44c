// Writes a deterministic source of records to standard output:
//
//     make_source BYTES [PROFILE [SEED]]
//
// Each record is a sequence number in columns 0-5, five ten-column fields
// and CR LF.  About 40% of key fields are below zero.  PROFILE picks how the
// fields are written:
//   output-form  (default) two or three decimals as the output has them,
//                every line 58 bytes, one field in fifty blank;
//   mixed        0 to 4 decimals at random (0: a plain integer), every field
//                below zero four times in ten, magnitudes 10 to 100000;
//   messy        what the tolerant rules accept: grouping commas, inner
//                blanks, trailing minus signs, plus signs, left alignment,
//                leading zeros, second full stops, blank fields, and one
//                line in twenty cut short after the key field;
//   long         mixed fields followed by 100 to 1900 columns of other
//                text, every line still one record.
// Stops at the first record that would pass BYTES.  Prints "records positive
// negative" to standard error, so that a run's summary can be checked
// against it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>

#include "field_texts.h"
#include "run/text_writer.h"
#include "system/system.h"

namespace {

enum class profile { output_form, mixed, messy, long_lines };

bool parse_profile(std::string_view name, profile* p) {
    static constexpr struct {
        std::string_view name;
        profile value;
    } names[] = {{"output-form", profile::output_form},
                 {"mixed", profile::mixed},
                 {"messy", profile::messy},
                 {"long", profile::long_lines}};
    for (const auto& n : names) {
        if (n.name == name) {
            *p = n.value;
            return true;
        }
    }
    return false;
}

// Longest record: 56 columns, 1900 of other text, CR LF.
constexpr std::size_t max_record_bytes = 56 + 1900 + 2;

// Writes one record at line and returns its length, CR LF included; stores
// whether its key field is below zero.
std::size_t make_record(std::mt19937_64& rng, profile p, std::uint64_t number, char* line,
                        bool* negative) {
    std::snprintf(line, 7, "%06llu", static_cast<unsigned long long>(number % 1000000));
    const bool key_minus = field_texts::pick(rng, 5) < 2;
    std::size_t length = 56;
    for (int f = 0; f < 5; ++f) {
        char* field = line + 6 + 10 * f;
        const bool minus = f == 2 ? key_minus : field_texts::pick(rng, 5) < 2;
        switch (p) {
            case profile::output_form: {
                const bool below = field_texts::put_output_form_field(
                    rng, f < 2 ? 2 : 3, f == 2 ? (key_minus ? -1 : 1) : 0, field);
                if (f == 2) *negative = below;
                break;
            }
            case profile::mixed:
            case profile::long_lines:
                field_texts::put_mixed_field(rng, minus, field);
                if (f == 2) *negative = minus;
                break;
            case profile::messy:
                field_texts::put_messy_field(rng, minus, field);
                if (f == 2) *negative = minus;
                break;
        }
    }
    if (p == profile::messy && field_texts::pick(rng, 20) == 0) {
        length = 36 + field_texts::pick(rng, 20);  // the key field stays whole
    }
    if (p == profile::long_lines) {
        const std::size_t extra = 100 + field_texts::pick(rng, 1801);
        static const char other[] = "ABCDEFGHIJ 0123456789 abcdefghij;.-";
        for (std::size_t i = 0; i < extra; ++i) {
            line[length + i] = other[field_texts::pick(rng, sizeof other - 1)];
        }
        length += extra;
    }
    line[length] = '\r';
    line[length + 1] = '\n';
    return length + 2;
}

}  // namespace

int main(int argc, char** argv) {
    prepare_process();  // standard output passes bytes unchanged on every system
    profile p = profile::output_form;
    if (argc < 2 || argc > 4 || (argc > 2 && !parse_profile(argv[2], &p))) {
        std::fprintf(stderr, "usage: make_source BYTES [output-form|mixed|messy|long [SEED]]\n");
        return 2;
    }
    const std::uint64_t limit = std::strtoull(argv[1], nullptr, 10);
    std::mt19937_64 rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20261216);

    static char block[1 << 20];
    std::uint64_t written = 0, records = 0, negative = 0;
    std::size_t used = 0;
    for (;;) {
        if (sizeof block - used < max_record_bytes) {
            if (!write_all(standard_output, block, used)) return 1;
            used = 0;
        }
        bool key_negative = false;
        const std::size_t length = make_record(rng, p, records, block + used, &key_negative);
        if (written + length > limit) break;
        used += length;
        written += length;
        ++records;
        negative += key_negative;
    }
    if (!write_all(standard_output, block, used)) return 1;
    std::fprintf(stderr, "%llu %llu %llu\n", static_cast<unsigned long long>(records),
                 static_cast<unsigned long long>(records - negative),
                 static_cast<unsigned long long>(negative));
    return 0;
}
