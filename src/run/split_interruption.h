// The runs that hold records read, and the one under way: what a request to
// stop waits for (stop_split_for_interruption, splitter.h).
#pragma once

struct split_memory;  // split_memory.h
struct split_run;     // worker_pool.h

// Notes that `memory` holds records read, from its first bytes on; the
// first time only.
void note_records_held(split_memory& memory);

// The records a split held are written, or given up with its memory.
void note_records_let_go();

// The split_source under way, or nullptr once it has ended.
void note_running(split_run* run);
