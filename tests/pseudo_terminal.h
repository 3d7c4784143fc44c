// A pseudo-terminal for the tests that start the tool on a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// A pseudo-terminal as a user's: the tool gets its screen side, the test
// reads what is shown there, and types on its keyboard side, with the line
// editing and the echo of a fresh terminal.
struct pseudo_terminal {
    int keyboard = -1;  // the side the test reads and types on
    int screen = -1;    // the side the tool gets

    pseudo_terminal() {
        keyboard = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(keyboard, 0);
        EXPECT_EQ(grantpt(keyboard), 0);
        EXPECT_EQ(unlockpt(keyboard), 0);
        screen = open(ptsname(keyboard), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(screen, 0);
    }
    ~pseudo_terminal() {
        for (const int fd : {keyboard, screen}) {
            if (fd >= 0) close(fd);
        }
    }
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;

    // Appends to `shown` what the terminal shows within wait_ms; false when
    // it showed nothing.
    bool read_screen(std::string& shown, int wait_ms) const {
        struct pollfd ready = {keyboard, POLLIN, 0};
        if (poll(&ready, 1, wait_ms) != 1) return false;
        char buf[4096];
        const ssize_t got = read(keyboard, buf, sizeof buf);
        if (got <= 0) return false;
        shown.append(buf, static_cast<std::size_t>(got));
        return true;
    }
};
