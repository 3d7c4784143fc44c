#include "driver/interruption.h"

#include <chrono>
#include <mutex>

#include "run/splitter.h"
#include "run/text_writer.h"
#include "system/system.h"

namespace {

std::mutex shown_display_mutex;
progress_display* shown_display = nullptr;

// How long an interrupted run may go on writing the records it has read,
// so that it ends within a second of the signal whatever the outputs do.
constexpr std::chrono::milliseconds interrupted_writing_time{600};

// Runs on the thread that takes the signal, before the process ends by it:
// every whole record read is written, as far as the outputs take it in
// interrupted_writing_time, then no write is started, and the progress
// line is erased.  A second interruption stops the waiting.
void end_interrupted_run() {
    (void)stop_split_for_interruption(std::chrono::steady_clock::now() + interrupted_writing_time,
                                      interruption_repeated);
    close_output_gate();
    std::lock_guard lock(shown_display_mutex);
    if (shown_display != nullptr) shown_display->stop();
}

// Run on the thread that takes Ctrl+Z: the progress line is erased before
// the process stops, so the shell's prompt does not come up beside it, and
// drawn again once the process is continued.
void hide_progress() {
    std::lock_guard lock(shown_display_mutex);
    if (shown_display != nullptr) shown_display->suspend();
}

void show_progress_again() {
    std::lock_guard lock(shown_display_mutex);
    if (shown_display != nullptr) shown_display->resume();
}

}  // namespace

void watch_for_interruption_of_runs() {
    watch_for_interruption(end_interrupted_run, hide_progress, show_progress_again);
}

void show_display(progress_display* display) {
    std::lock_guard lock(shown_display_mutex);
    shown_display = display;
}
