// A pseudo-terminal for the tests that start the tool on a terminal, or
// draw a progress line on one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

// The tool, or the code under test, gets the screen side; the test reads
// what is shown there, and types on the keyboard side.
struct pseudo_terminal {
    enum class line_mode {
        // As a user's: the line editing and the echo of a fresh terminal.
        fresh,
        // Bytes pass unchanged: what is written on the screen side is read
        // back as written, with no CR added.
        raw,
    };

    int keyboard = -1;  // the side the test reads and types on
    int screen = -1;    // the side the tool gets
    std::string screen_name;

    // `columns` wide, or with no size at all when 0: the terminal does not
    // say how wide it is.
    explicit pseudo_terminal(line_mode mode = line_mode::fresh, unsigned short columns = 0) {
        keyboard = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(keyboard, 0);
        EXPECT_EQ(grantpt(keyboard), 0);
        EXPECT_EQ(unlockpt(keyboard), 0);
        screen_name = ptsname(keyboard);
        screen = open(screen_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(screen, 0);
        if (mode == line_mode::raw) {
            struct termios settings;
            EXPECT_EQ(tcgetattr(screen, &settings), 0);
            cfmakeraw(&settings);
            EXPECT_EQ(tcsetattr(screen, TCSANOW, &settings), 0);
        }
        if (columns != 0) resize(columns);
    }
    ~pseudo_terminal() {
        for (const int fd : {keyboard, screen}) {
            if (fd >= 0) close(fd);
        }
    }
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;

    // Makes the window `columns` wide and 24 rows high, as a user's
    // dragging its edge does.
    void resize(unsigned short columns) const {
        struct winsize size = {};
        size.ws_col = columns;
        size.ws_row = 24;
        EXPECT_EQ(ioctl(screen, TIOCSWINSZ, &size), 0);
    }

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

    // Everything written on the screen side so far and not read yet.  Bytes
    // pass to the keyboard side a little later than they are written, but
    // in order: a mark written now arrives after all of them.
    std::string read_all_written() const {
        static const std::string mark = "\x01-end-\x02";
        if (write(screen, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) {
            return "<mark not written>";
        }
        std::string seen;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!seen.ends_with(mark) && std::chrono::steady_clock::now() < give_up) {
            read_screen(seen, 100);
        }
        if (!seen.ends_with(mark)) return seen + "<mark not seen>";
        seen.resize(seen.size() - mark.size());
        return seen;
    }
};
