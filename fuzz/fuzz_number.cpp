// The scanner and the number text on arbitrary inputs.
//
// Input layout: bytes 0-9 are a field text (missing columns read as blanks),
// bytes 10-17, when present, the bits of a double.  Checked:
//   - each record kernel's fast scanner stores the literal scanner's value,
//     bit for bit;
//   - each kernel's decimal path writes the field at 2 and 3 decimals, in 10
//     and in 16 columns, exactly as the exact writer writes the scanned value;
//   - for the scanned value, its two neighbouring doubles (where rounding
//     decisions are closest), the double from the input bits and the same
//     bits moved into the range the fast writer handles itself: the fast
//     and the exact writer agree at every number of decimals, and at 2 and
//     3 decimals, the ones the output files use, both equal the string
//     reference.
// Any disagreement aborts with both values printed.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lines/record_kernel.h"
#include "number_strings.h"
#include "numbers/number_text.h"
#include "numbers/scan_field.h"
#include "references.h"
#include "runnable_kernels.h"

namespace {

[[noreturn]] void fail(const char* what, double x, int decimals, const std::string& got,
                       const std::string& want) {
    std::fprintf(stderr, "fuzz_number: %s for x = %a (%.17g), %d decimals: \"%s\" vs \"%s\"\n",
                 what, x, x, decimals, got.c_str(), want.c_str());
    std::abort();
}

void check_texts(double x) {
    if (!std::isfinite(x)) return;
    for (int decimals = 1; decimals <= max_text_decimals; ++decimals) {
        const std::string fast = fast_text(x, decimals);
        const std::string exact = exact_text(x, decimals);
        if (fast != exact) fail("fast and exact writer differ", x, decimals, fast, exact);
        if (decimals == 2 || decimals == 3) {
            const std::string reference = reference_number_text(x, decimals);
            if (exact != reference) {
                fail("writer and reference differ", x, decimals, exact, reference);
            }
        }
    }
}

const std::vector<const record_kernel*> kernels = runnable_record_kernels();

void check_scan(const char* text) {
    double literal;
    scan_field(text, 0, field_columns - 1, '.', &literal);
    for (const record_kernel* kernel : kernels) {
        const double fast = kernel->scan_field_fast(text);
        if (std::memcmp(&literal, &fast, sizeof literal) != 0) {
            std::fprintf(stderr, "fuzz_number: %s scanner differs on \"%.10s\": %a vs literal %a\n",
                         kernel->name, text, fast, literal);
            std::abort();
        }
        for (const int decimals : {2, 3}) {
            for (const int width : {10, 16}) {
                char out[max_field_text + 16];
                const std::string got(out, kernel->write_decimal_field(text, decimals, width, out));
                const std::string want = exact_field(literal, decimals, width);
                if (got != want) {
                    fail("decimal path and exact writer differ", literal, decimals,
                         got + " (" + kernel->name + ")", want);
                }
            }
        }
    }
    check_texts(literal);
    check_texts(std::nextafter(literal, -HUGE_VAL));
    check_texts(std::nextafter(literal, HUGE_VAL));
}

// The same bits with the exponent folded into 2^-30 .. 2^53, where the fast
// writer works on its own and defers only near a rounding half.
double fold_into_fast_range(std::uint64_t bits) {
    const std::uint64_t exponent = 1023 - 30 + ((bits >> 52) & 0x7ff) % 84;
    bits = (bits & ~(std::uint64_t{0x7ff} << 52)) | (exponent << 52);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char text[field_columns];
    std::memset(text, ' ', sizeof text);
    std::memcpy(text, data, size < sizeof text ? size : sizeof text);
    check_scan(text);

    if (size >= field_columns + 8) {
        std::uint64_t bits;
        std::memcpy(&bits, data + field_columns, sizeof bits);
        double x;
        std::memcpy(&x, &bits, sizeof x);
        check_texts(x);
        check_texts(fold_into_fast_range(bits));
    }
    return 0;
}
