// What an interruption does to a run: the records read written as far as
// the outputs take them in a short time, then no write started, and the
// progress line erased; Ctrl+Z erases the line until the process is
// continued.
#pragma once

#include "run/progress.h"

// Before any other thread starts, so that none of them takes a signal.
void watch_for_interruption_of_runs();

// The progress display of the run under way, which an interruption erases;
// null when none is shown.
void show_display(progress_display* display);
