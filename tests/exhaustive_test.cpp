// Every short decimal a field can hold, through the scanner, both number
// writers, the decimal path and the whole-record path: all digit strings of 1 to 7 digits, with the
// full stop before, inside and after them, unsigned and with a leading minus
// sign, each right-aligned in a ten-column field and, for the decimal path,
// left-aligned as well.  For each text:
//   - each record kernel's fast scanner stores the literal scanner's value,
//     bit for bit;
//   - at 2 and 3 decimals, write_number_text equals write_number_text_exact,
//     and each kernel's decimal path writes that text, in 10 and in 16 columns from
//     the right-aligned field and in 10 from the left-aligned one;
//   - the text in all five fields of a record, right-aligned and
//     left-aligned, gives the same line by each kernel's whole-record path
//     as by the decimal path;
//   - every reference_every-th text is also checked against the string
//     reference of tests/exact_decimal.h, which is far slower.
// TERVALEN_REFERENCE_EVERY=N overrides the default spacing (1 checks all).

// GCC 12 reports a false -Wrestrict inside std::string concatenation once
// the reference's string code is inlined into the loop here (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exact_decimal.h"
#include "kernel_choice.h"
#include "lines/output_line.h"
#include "lines/record_kernel.h"
#include "numbers/number_text.h"
#include "numbers/scan_field.h"

namespace {

constexpr int max_digits = 7;

std::uint64_t reference_every() {
    const char* env = std::getenv("TERVALEN_REFERENCE_EVERY");
    const long long n = env != nullptr ? std::atoll(env) : 0;
    return n > 0 ? static_cast<std::uint64_t>(n) : 17;
}

// One block of work: all digit strings of `digits` digits whose first digit
// is `lead`, with the full stop after `separator` of them.
struct block {
    int digits;
    int lead;
    int separator;
    std::uint64_t number;  // position in the list of blocks
};

struct tally {
    std::uint64_t texts = 0;
    std::uint64_t referenced = 0;
    std::vector<std::string> failures;
};

class checker {
  public:
    explicit checker(std::uint64_t every) : every_(every) {}

    void run(const block& b, tally& t) {
        std::uint64_t power = 1;
        for (int i = 1; i < b.digits; ++i) power *= 10;
        for (std::uint64_t rest = 0; rest < power; ++rest) {
            // The digits, most significant first, then the field text for
            // both signs.
            char digits[max_digits];
            digits[0] = static_cast<char>('0' + b.lead);
            std::uint64_t r = rest;
            for (int i = b.digits - 1; i >= 1; --i) {
                digits[i] = static_cast<char>('0' + r % 10);
                r /= 10;
            }
            char body[max_digits + 2];
            int n = 0;
            body[n++] = '-';
            for (int i = 0; i < b.digits; ++i) {
                if (i == b.separator) body[n++] = '.';
                body[n++] = digits[i];
            }
            if (b.separator == b.digits) body[n++] = '.';
            for (int sign = 0; sign < 2; ++sign) {
                const char* text_start = body + (sign == 0 ? 1 : 0);
                const int length = n - (sign == 0 ? 1 : 0);
                char field[field_columns], left_aligned[field_columns];
                std::memset(field, ' ', sizeof field);
                std::memcpy(field + field_columns - length, text_start, length);
                std::memset(left_aligned, ' ', sizeof left_aligned);
                std::memcpy(left_aligned, text_start, length);
                check(field, left_aligned, (rest * 2 + sign + b.number) % every_ == 0, t);
            }
        }
    }

  private:
    void check(const char* field, const char* left_aligned, bool with_reference, tally& t) {
        ++t.texts;
        double literal;
        scan_field(field, 0, field_columns - 1, '.', &literal);
        for (const record_kernel* kernel : kernels_) {
            const double fast_scan = kernel->scan_field_fast(field);
            if (std::memcmp(&literal, &fast_scan, sizeof literal) != 0) {
                fail(t, field, "scanners differ", 0, std::to_string(fast_scan), kernel->name);
                return;
            }
        }
        t.referenced += with_reference;
        check_record(field, left_aligned, t);
        for (const int decimals : {2, 3}) {
            char fast[max_number_text], exact[max_number_text];
            const std::size_t fast_length = write_number_text(literal, decimals, fast);
            const std::size_t exact_length = write_number_text_exact(literal, decimals, exact);
            const std::string_view fast_text(fast, fast_length), exact_text(exact, exact_length);
            if (fast_text != exact_text) {
                fail(t, field, "fast and exact writer differ", decimals, std::string(fast_text),
                     std::string(exact_text));
            }
            // The exact text right-aligned in 16 columns; its last 10 are the
            // text in 10 columns whenever it fits them.
            char padded[max_number_text + 16];
            const std::size_t pad16 = exact_length < 16 ? 16 - exact_length : 0;
            std::memset(padded, ' ', pad16);
            std::memcpy(padded + pad16, exact, exact_length);
            const std::string_view want16(padded, pad16 + exact_length);
            const std::string_view want10 =
                exact_length < 10 ? want16.substr(want16.size() - 10) : exact_text;
            const struct {
                const char* text;
                int width;
                std::string_view want;
            } placements[] = {{field, 10, want10}, {field, 16, want16}, {left_aligned, 10, want10}};
            for (const record_kernel* kernel : kernels_) {
                for (const auto& p : placements) {
                    char decimal[max_field_text + 16];
                    const std::string_view got(
                        decimal, kernel->write_decimal_field(p.text, decimals, p.width, decimal));
                    if (got != p.want) {
                        fail(t, p.text, "decimal path and exact writer differ", decimals,
                             std::string(got) + " (" + kernel->name + ")", std::string(p.want));
                    }
                }
            }
            if (with_reference) {
                const std::string reference = exact_decimal::number_text(literal, decimals);
                if (exact_text != reference) {
                    fail(t, field, "writer and reference differ", decimals, std::string(exact_text),
                         reference);
                }
            }
        }
    }

    // The field in all five fields of a record, right-aligned and
    // left-aligned: each kernel's line, by its whole-record path where it
    // places the fields, equals the decimal path's.
    void check_record(const char* field, const char* left_aligned, tally& t) const {
        for (const char* text : {field, left_aligned}) {
            char window[record_copy_bytes];
            std::memset(window, ' ', sizeof window);
            for (const field_layout& f : record_fields) {
                std::memcpy(window + f.first_column, text, field_columns);
            }
            char decimal[max_output_line];
            const std::string_view want(
                decimal, write_decimal_line(window, classify_columns(window), decimal));
            const piece record{window, record_columns, true};
            for (const record_kernel* kernel : kernels_) {
                char lines[2][max_output_line];
                char* const destination[2] = {lines[0], lines[1]};
                bool negative;
                const std::size_t length = kernel->format_piece(record, destination, &negative);
                const std::string_view got(lines[negative], length);
                if (got != want) {
                    fail(t, text, "whole-record and decimal path differ", 0, std::string(got),
                         std::string(want) + " (" + kernel->name + ")");
                }
            }
        }
    }

    static void fail(tally& t, const char* field, const char* what, int decimals,
                     const std::string& got, const std::string& want) {
        if (t.failures.size() >= 20) return;
        char line[160];
        std::snprintf(line, sizeof line, "\"%.10s\": %s at %d decimals: \"%s\" vs \"%s\"", field,
                      what, decimals, got.c_str(), want.c_str());
        t.failures.emplace_back(line);
    }

    std::uint64_t every_;
    std::vector<const record_kernel*> kernels_ = runnable_record_kernels();
};

TEST(Exhaustive, EveryShortDecimalScansAndWritesExactly) {
    std::vector<block> blocks;
    for (int digits = max_digits; digits >= 1; --digits) {
        for (int separator = 0; separator <= digits; ++separator) {
            for (int lead = 0; lead <= 9; ++lead) {
                blocks.push_back({digits, lead, separator, blocks.size()});
            }
        }
    }
    const std::uint64_t every = reference_every();
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    tally total;
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            checker c(every);
            tally mine;
            for (std::size_t i; (i = next++) < blocks.size();) c.run(blocks[i], mine);
            std::lock_guard lock(mutex);
            total.texts += mine.texts;
            total.referenced += mine.referenced;
            for (std::string& f : mine.failures) total.failures.push_back(std::move(f));
        });
    }
    for (std::thread& t : threads) t.join();

    // All digit strings of k digits with k + 1 places for the full stop, twice
    // for the sign.
    std::uint64_t expected = 0, power = 1;
    for (int k = 1; k <= max_digits; ++k) {
        power *= 10;
        expected += 2 * power * (k + 1);
    }
    EXPECT_EQ(total.texts, expected);
    for (const std::string& f : total.failures) ADD_FAILURE() << f;
    std::printf("%llu field texts checked, %llu of them also against the reference (every %llu)\n",
                static_cast<unsigned long long>(total.texts),
                static_cast<unsigned long long>(total.referenced),
                static_cast<unsigned long long>(every));
}

}  // namespace
