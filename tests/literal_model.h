// A plainly literal model of the whole conversion, for comparison with the
// real record loop: translate the whole source at once, cut it into pieces
// one character at a time, copy each piece over a blank line, scan it with
// the literal scanner and write it with the exact number text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "numbers/number_text.h"
#include "numbers/scan_field.h"

struct model_output {
    std::string positive;
    std::string negative;
    std::int64_t positive_count = 0;
    std::int64_t negative_count = 0;
};

inline std::string model_translate(const std::string& source) {
    std::string text;
    for (std::size_t i = 0; i < source.size() && source[i] != '\x1a'; ++i) {
        const bool crlf = source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n';
        if (!crlf) text += source[i];
    }
    return text;
}

inline std::string model_line(const std::string& piece) {
    static const int first[5] = {6, 16, 26, 36, 46};
    static const int width[5] = {16, 10, 10, 10, 10};
    static const int decimals[5] = {2, 2, 3, 3, 3};
    char line[56];
    std::memset(line, ' ', sizeof line);
    std::memcpy(line, piece.data(), std::min(piece.size(), sizeof line));
    std::string out;
    for (int f = 0; f < 5; ++f) {
        double value;
        scan_field(line, first[f], first[f] + 9, '.', &value);
        char text[max_number_text];
        const std::string t(text, write_number_text_exact(value, decimals[f], text));
        if (t.size() < static_cast<std::size_t>(width[f])) out.append(width[f] - t.size(), ' ');
        out += t;
    }
    return out + "\r\n";
}

inline bool model_is_negative(const std::string& piece) {
    char line[56];
    std::memset(line, ' ', sizeof line);
    std::memcpy(line, piece.data(), std::min(piece.size(), sizeof line));
    double key;
    scan_field(line, 26, 35, '.', &key);
    return key < 0.0;
}

// One record's output line and the file it goes to.
struct model_record {
    std::string line;
    bool negative;
};

// Every record of the source, in order.
inline std::vector<model_record> model_records(const std::string& source) {
    const std::string text = model_translate(source);
    std::vector<model_record> records;
    std::string piece;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool at_end = i == text.size();
        if (!at_end) piece += text[i];
        if ((at_end && !piece.empty()) || (!at_end && (text[i] == '\n' || piece.size() == 2047))) {
            records.push_back({model_line(piece), model_is_negative(piece)});
            piece.clear();
        }
    }
    return records;
}

// The outputs of the first `count` records.
inline model_output model_outputs(const std::vector<model_record>& records, std::size_t count) {
    model_output out;
    for (std::size_t i = 0; i < count; ++i) {
        if (records[i].negative) {
            out.negative += records[i].line;
            ++out.negative_count;
        } else {
            out.positive += records[i].line;
            ++out.positive_count;
        }
    }
    return out;
}

inline model_output model_split(const std::string& source) {
    const std::vector<model_record> records = model_records(source);
    return model_outputs(records, records.size());
}
