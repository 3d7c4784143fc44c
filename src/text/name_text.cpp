#include "text/name_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "text/name_characters.h"

namespace {

// Length of the UTF-8 character at the start of text (shortest form, no
// surrogate, at most U+10FFFF) and its code point; 0 when it is none.
std::size_t utf8_character(std::string_view text, std::uint32_t* code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        *code_point = lead;
        return 1;
    }
    std::size_t length;
    std::uint32_t cp, least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (byte(i) & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *code_point = cp;
    return length;
}

bool is_control(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

bool in_ranges(std::uint32_t cp, std::span<const code_point_range> ranges) {
    const auto after = std::upper_bound(
        ranges.begin(), ranges.end(), cp,
        [](std::uint32_t point, const code_point_range& range) { return point < range.first; });
    return after != ranges.begin() && cp <= std::prev(after)->last;
}

// Bytes at the start of text that print as they stand: 0 when the first
// character is a control, shows nothing or as a blank other than the ASCII
// blank (the bidirectional controls, zero-width characters, line and
// paragraph separators, variation selectors, wide and narrow spaces), is
// unassigned, private use or a noncharacter, or is not UTF-8.  A combining mark prints as it stands
// only after a character of the name shown as it stands (`after_shown`): first in a name, or after
// a quote or an escape, it would sit on the quoting instead, or on the
// text in front of the name.
std::size_t printable_character(std::string_view text, bool after_shown) {
    std::uint32_t cp = 0;
    const std::size_t length = utf8_character(text, &cp);
    if (length == 0 || is_control(cp) || in_ranges(cp, shown_as_nothing) ||
        in_ranges(cp, undefined_characters)) {
        return 0;
    }
    return after_shown || !in_ranges(cp, combining_marks) ? length : 0;
}

// ASCII that the shell reads as itself wherever it stands in a word.
bool is_plain_ascii(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '%':
        case '+':
        case ',':
        case '-':
        case '.':
        case '/':
        case ':':
        case '@':
        case '_':
            return true;
        case '~':  // a home directory, and
        case '#':  // a comment, only at the start of a word
            return !first;
        default:
            return false;
    }
}

bool needs_quoting(std::string_view name) {
    if (name.empty()) return true;
    for (std::size_t at = 0, length; at < name.size(); at += length) {
        length = printable_character(name.substr(at), at != 0);
        if (length == 0) return true;
        if (length == 1 && !is_plain_ascii(name[at], at == 0)) return true;
    }
    return false;
}

// One byte inside $'...': the shell's letter escape where it has one,
// three octal digits otherwise.
void append_escape(std::string& out, unsigned char byte) {
    static constexpr char letters[] = "abtnvfr";  // 7 to 13
    out += '\\';
    if (byte >= 7 && byte <= 13) {
        out += letters[byte - 7];
        return;
    }
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + (byte >> 3 & 7));
    out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::string name_for_console(std::string_view name) {
    if (!needs_quoting(name)) return std::string(name);
    enum class quote { none, plain, escapes } open = quote::none;
    std::string out;
    const auto switch_to = [&](quote wanted) {
        if (open == wanted) return;
        if (open != quote::none) out += '\'';
        if (wanted == quote::plain) out += '\'';
        if (wanted == quote::escapes) out += "$'";
        open = wanted;
    };
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = printable_character(name.substr(at), open == quote::plain);
        if (length == 0) {
            switch_to(quote::escapes);
            append_escape(out, static_cast<unsigned char>(name[at]));
            ++at;
        } else if (name[at] == '\'') {
            // Outside any quotes, the shell's own escape for it.
            switch_to(quote::none);
            out += "\\'";
            ++at;
        } else {
            switch_to(quote::plain);
            out.append(name.substr(at, length));
            at += length;
        }
    }
    switch_to(quote::none);
    return out.empty() ? "''" : out;
}
