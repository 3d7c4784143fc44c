#include "run/split_interruption.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "run/split_memory.h"
#include "run/splitter.h"
#include "run/worker_pool.h"

namespace {

struct held_runs {
    std::mutex mutex;
    std::condition_variable changed;
    int holding = 0;               // splits with holds_records set
    split_run* running = nullptr;  // the split_source under way, if any
} runs;

}  // namespace

void note_records_held(split_memory& memory) {
    if (memory.holds_records) return;
    std::lock_guard lock(runs.mutex);
    memory.holds_records = true;
    ++runs.holding;
}

void note_running(split_run* run) {
    std::lock_guard lock(runs.mutex);
    runs.running = run;
}

void note_records_let_go() {
    {
        std::lock_guard lock(runs.mutex);
        --runs.holding;
    }
    runs.changed.notify_all();
}

bool stop_split_for_interruption(std::chrono::steady_clock::time_point deadline,
                                 bool (*give_up)()) {
    std::unique_lock lock(runs.mutex);
    if (runs.running != nullptr) {
        // The reading thread may be waiting for a chunk buffer; it looks at
        // the request to stop under its run's lock.
        split_run& run = *runs.running;
        { std::lock_guard run_lock(run.mutex); }
        run.chunk_buffer_freed.notify_all();
    }
    constexpr std::chrono::milliseconds look_again{20};
    while (runs.holding != 0) {
        if (give_up() || std::chrono::steady_clock::now() >= deadline) return false;
        runs.changed.wait_until(lock,
                                std::min(deadline, std::chrono::steady_clock::now() + look_again));
    }
    return true;
}
