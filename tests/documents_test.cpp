// The lists of console messages in the README, the manual page and the
// Windows README against the program's own table: each must list exactly
// the program's messages, in its order, with their exact text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "messages.h"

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

// Each message's first line of text, as the documents show it: a count of
// the summary as `count`.
std::vector<std::string> program_messages(const std::string& count) {
    std::vector<std::string> shown;
    for (const message_text& entry : message_table) {
        std::string_view text = entry.text;
        text.remove_prefix(text.find_first_not_of('\n'));
        std::string line(text.substr(0, text.find('\n')));
        for (std::size_t at; (at = line.find(summary_count)) != std::string::npos;) {
            line.replace(at, 1, count);
        }
        shown.push_back(line);
    }
    return shown;
}

// README: the second column of the table under "Console messages", the
// first text in backquotes.
std::vector<std::string> readme_messages(const std::string& text) {
    std::vector<std::string> found;
    bool in_section = false;
    for (const std::string& line : lines_of(text)) {
        if (line.starts_with("#")) in_section = line.find("Console messages") != std::string::npos;
        if (!in_section || !line.starts_with("| ") || line.find('`') == std::string::npos) continue;
        const std::size_t column = line.find(" | ") + 3;
        const std::size_t open = line.find('`', column);
        if (open == std::string::npos || open != column) continue;
        found.push_back(line.substr(open + 1, line.find('`', open + 1) - open - 1));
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

// tervalen.1: the tag of every .TP entry under DIAGNOSTICS.
std::vector<std::string> manual_messages(const std::string& text) {
    std::vector<std::string> found;
    bool in_section = false, tag_next = false;
    for (const std::string& line : lines_of(text)) {
        if (line.starts_with(".SH ")) in_section = line == ".SH DIAGNOSTICS";
        if (!in_section) continue;
        if (tag_next && line.starts_with(".B ")) found.push_back(unescape_roff(line.substr(3)));
        if (tag_next && line.starts_with(".BI ")) found.push_back(roff_words(line.substr(4)));
        tag_next = line == ".TP";
    }
    return found;
}

// packaging/windows/README.txt: the lines indented by four blanks after
// "All messages go to standard output:", up to the next paragraph.
std::vector<std::string> windows_readme_messages(const std::string& text) {
    std::vector<std::string> found;
    bool in_list = false;
    for (const std::string& line : lines_of(text)) {
        if (line == "All messages go to standard output:") {
            in_list = true;
            continue;
        }
        if (!in_list) continue;
        if (!line.empty() && line[0] != ' ') break;
        if (line.starts_with("    ") && line.size() > 4 && line[4] != ' ') {
            found.push_back(line.substr(4));
        }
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

TEST(Documents, ListExactlyTheProgramsMessages) {
    EXPECT_EQ(readme_messages(document("README.md")), program_messages("N"));
    EXPECT_EQ(manual_messages(document("tervalen.1")), program_messages("n"));
    EXPECT_EQ(windows_readme_messages(document("packaging/windows/README.txt")),
              program_messages("N"));
}

}  // namespace
