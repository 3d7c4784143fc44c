// The process: its set-up, its arguments and environment, and the
// requests to stop it (signals on POSIX systems, console events on Windows).
#pragma once

#include <string>
#include <vector>

// Called first thing in main, before any file is opened:
// - a write to a pipe whose reader has gone, or beyond the file size limit,
//   fails like any other write instead of ending the process (POSIX ignores
//   SIGPIPE and SIGXFSZ);
// - descriptors 0, 1 and 2 are all open, the null device on any that was
//   closed, so no file the program opens later takes their place and
//   receives console text; and each that was closed stays closed to the
//   program: a write to it fails as on a closed descriptor (the null
//   device is opened for reading only there), and standard input closed at
//   the start does not open as a source (open_source_file);
// - the standard descriptors pass bytes unchanged (binary mode on Windows).
void prepare_process();

// The arguments after the program's own name, as UTF-8.  On Windows they
// come from the wide command line, so any name the user can type arrives
// intact whatever the code page; argc and argv are not used there.
std::vector<std::string> program_arguments(int argc, char* argv[]);

// The value of the environment variable `name`, as UTF-8; empty when it is
// not set.
[[nodiscard]] std::string environment_variable(const char* name);

// Called in main before any other thread starts.  From then on the requests
// to stop (on POSIX every signal that ends a process at its default action
// and can be caught: SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1 and the
// like, but for SIGQUIT, whose core dump is what it is sent for, SIGPIPE
// and SIGXFSZ, which prepare_process ignores, and the signals of the
// program's own faults; on Windows Ctrl+C, Ctrl+Break and the closing of
// the console window) are held back from every thread and taken by one
// thread of their own.  When one comes, `before_ending` runs on that
// thread, and then the process ends as the request ends it: by the same
// signal on POSIX, so that a shell sees 128 + its number, and with
// STATUS_CONTROL_C_EXIT on Windows.  A signal the process was started
// ignoring (under nohup, say) stays ignored.  When that thread cannot be
// started (a process limit), a POSIX signal handler only marks the request
// and wakes the waits; the thread that runs the split then stops it, and
// ends the process in wait_for_interruption_to_end, within about a second
// of the signal whatever the outputs do, and at once at a second one.
// On POSIX systems the same thread takes SIGTSTP (Ctrl+Z), unless it was
// ignored at the start: `before_stopping` runs, the process stops as
// SIGTSTP stops it, and `after_continuing` runs once it is continued.
// Windows has no such request; there the two are never called.
void watch_for_interruption(void (*before_ending)(), void (*before_stopping)(),
                            void (*after_continuing)());

// Whether a request to stop has come.  Set before `before_ending` runs,
// and for good; wait_for_input returns at once from then on.
[[nodiscard]] bool interruption_requested();

// Whether another request to stop has come since the one being handled;
// `before_ending` may ask, and give up waiting on anything when it has.
[[nodiscard]] bool interruption_repeated();

// For a thread that has stopped for a request to stop: waits for good,
// while the thread that took the request ends the process; where no thread
// took it, runs `before_ending` and ends the process itself.
[[noreturn]] void wait_for_interruption_to_end();
