// What bash makes of words pasted into it: each shown text is given to
// printf as it stands, and the bytes bash passes on are read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// The bytes bash reads each of `shown` as, one word each, in the C locale.
inline std::vector<std::string> as_bash_reads(const std::vector<std::string>& shown) {
    std::string script = "export LC_ALL=C\n";
    for (const std::string& s : shown) script += "printf '%s\\0' " + s + "\n";
    char path[] = "/tmp/tervalen-names-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fd);
    FILE* bash = popen(("bash " + std::string(path)).c_str(), "r");
    EXPECT_NE(bash, nullptr);
    std::string output;
    char buf[4096];
    for (std::size_t got; bash != nullptr && (got = fread(buf, 1, sizeof buf, bash)) > 0;) {
        output.append(buf, got);
    }
    EXPECT_EQ(bash != nullptr ? pclose(bash) : -1, 0) << "bash failed";
    unlink(path);
    std::vector<std::string> words;
    for (std::size_t at = 0, end; (end = output.find('\0', at)) != std::string::npos;
         at = end + 1) {
        words.push_back(output.substr(at, end - at));
    }
    return words;
}
