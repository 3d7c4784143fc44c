// The lists of console messages in the README, the manual page and the
// Windows README against the program's own table: each must list exactly
// the program's messages, in its order, with their exact text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "records/column_layout.h"

namespace {

std::string document(const char* path) {
    std::ifstream in(std::string(TERVALEN_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << path << " is missing or empty";
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A message as the documents show it: its lines that hold text, in order
// (the empty lines between them are told in words), a count of the summary
// as `count`.
using shown_message = std::vector<std::string>;

std::vector<shown_message> program_messages(const std::string& count) {
    std::vector<shown_message> shown;
    for (const message_text& entry : message_table) {
        std::string text(entry.text);
        for (std::size_t at; (at = text.find(summary_count)) != std::string::npos;) {
            text.replace(at, 1, count);
        }
        shown_message lines;
        for (const std::string& line : lines_of(text)) {
            if (!line.empty()) lines.push_back(line);
        }
        shown.push_back(lines);
    }
    return shown;
}

// README: the table under "Console messages"; each row's second column
// holds a message's lines, each in backquotes.
std::vector<shown_message> readme_messages(const std::string& text) {
    std::vector<shown_message> found;
    bool in_section = false;
    for (const std::string& line : lines_of(text)) {
        if (line.starts_with("#")) in_section = line.find("Console messages") != std::string::npos;
        if (!in_section || !line.starts_with("| ")) continue;
        const std::size_t first_bar = line.find(" | ");
        if (first_bar == std::string::npos) continue;
        const std::size_t column = first_bar + 3;
        if (line.compare(column, 1, "`") != 0) continue;
        const std::string cell = line.substr(column, line.find(" | ", column) - column);
        shown_message lines;
        for (std::size_t open = cell.find('`'); open != std::string::npos;) {
            const std::size_t close = cell.find('`', open + 1);
            lines.push_back(cell.substr(open + 1, close - open - 1));
            open = cell.find('`', close + 1);
        }
        found.push_back(lines);
    }
    return found;
}

// The roff escapes the manual page's message lines use.
std::string unescape_roff(std::string text) {
    for (const auto& [escape, plain] :
         {std::pair<std::string, std::string>{"\\&", ""}, {"\\-", "-"}, {"\\(aq", "'"}}) {
        for (std::size_t at; (at = text.find(escape)) != std::string::npos;) {
            text.replace(at, escape.size(), plain);
        }
    }
    return text;
}

// .BI alternates bold text in quotes and italic words: "Sum: " n "   Pos: " n
std::string roff_words(const std::string& arguments) {
    std::string text;
    for (std::size_t at = 0; at < arguments.size();) {
        if (arguments[at] == ' ') {
            ++at;
        } else if (arguments[at] == '"') {
            const std::size_t end = arguments.find('"', at + 1);
            text += arguments.substr(at + 1, end - at - 1);
            at = end + 1;
        } else {
            const std::size_t end = std::min(arguments.find(' ', at), arguments.size());
            text += arguments.substr(at, end - at);
            at = end;
        }
    }
    return text;
}

// tervalen.1: the tag of every .TP entry under DIAGNOSTICS is a message's
// first line; a later line is told in the entry as "... an empty line and"
// followed by the line in bold.
std::vector<shown_message> manual_messages(const std::string& text) {
    std::vector<shown_message> found;
    bool in_section = false, tag_next = false, line_next = false;
    for (const std::string& line : lines_of(text)) {
        if (line.starts_with(".SH ")) in_section = line == ".SH DIAGNOSTICS";
        if (!in_section) continue;
        if (tag_next && line.starts_with(".B ")) found.push_back({unescape_roff(line.substr(3))});
        if (tag_next && line.starts_with(".BI ")) found.push_back({roff_words(line.substr(4))});
        if (line_next && line.starts_with(".B ") && !found.empty()) {
            found.back().push_back(unescape_roff(line.substr(3)));
        }
        tag_next = line == ".TP";
        line_next = line.ends_with("an empty line and");
    }
    return found;
}

// packaging/windows/README.txt: after "All messages go to standard
// output:", up to the next paragraph, each message's lines indented by four
// blanks, one after the other, and what it means by eight.
std::vector<shown_message> windows_readme_messages(const std::string& text) {
    std::vector<shown_message> found;
    bool in_list = false, in_message = false;
    for (const std::string& line : lines_of(text)) {
        if (line == "All messages go to standard output:") {
            in_list = true;
            continue;
        }
        if (!in_list) continue;
        if (!line.empty() && line[0] != ' ') break;
        const bool message_line = line.starts_with("    ") && line.size() > 4 && line[4] != ' ';
        if (message_line && in_message) found.back().push_back(line.substr(4));
        if (message_line && !in_message) found.push_back({line.substr(4)});
        in_message = message_line;
    }
    return found;
}

// tervalen.1: the example block under the --help entry of OPTIONS, line by
// line as the page shows it.
std::vector<std::string> manual_help_page(const std::string& text) {
    std::vector<std::string> found;
    bool in_options = false, in_entry = false, in_block = false;
    for (const std::string& line : lines_of(text)) {
        if (line.starts_with(".SH ")) in_options = line == ".SH OPTIONS";
        if (!in_options) continue;
        if (line == ".TP") in_entry = false;
        if (line == ".B \\-\\-help") in_entry = true;
        if (in_entry && line == ".EE") break;
        if (in_block) found.push_back(unescape_roff(line));
        in_block = in_block || (in_entry && line == ".EX");
    }
    return found;
}

// The page `--help` prints, after the empty line every message starts with.
std::vector<std::string> program_help_page() {
    std::string_view page = help_page;
    page.remove_prefix(1);
    return lines_of(std::string(page));
}

TEST(Documents, ManualShowsTheHelpPage) {
    const std::vector<std::string> page = program_help_page();
    EXPECT_EQ(manual_help_page(document("tervalen.1")), page);
    // Within 80 columns where the manual indents it by 14.
    for (const std::string& line : page) EXPECT_LE(line.size(), 66u) << line;
}

// The help page gives the key field's columns as the record layout has
// them, counted from 0, and as `cut -c` counts them, from 1: a user who
// types what it says gets the key field.
TEST(Documents, HelpPageGivesTheKeyColumnsBothWays) {
    const field_layout& key = record_fields[key_field];
    const int first = key.first_column, last = key.first_column + field_columns - 1;
    std::string page(help_page);
    std::replace(page.begin(), page.end(), '\n', ' ');
    const std::string from_zero = "field " + std::to_string(key_field + 1) + " (columns " +
                                  std::to_string(first) + "-" + std::to_string(last) +
                                  ", counted from 0";
    const std::string as_cut =
        "cut -c" + std::to_string(first + 1) + "-" + std::to_string(last + 1);
    EXPECT_NE(page.find(from_zero), std::string::npos) << from_zero << " in:\n" << help_page;
    EXPECT_NE(page.find(as_cut), std::string::npos) << as_cut << " in:\n" << help_page;
}

TEST(Documents, ListExactlyTheProgramsMessages) {
    EXPECT_EQ(readme_messages(document("README.md")), program_messages("N"));
    EXPECT_EQ(manual_messages(document("tervalen.1")), program_messages("n"));
    EXPECT_EQ(windows_readme_messages(document("packaging/windows/README.txt")),
              program_messages("N"));
}

}  // namespace
