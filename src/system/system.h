// The system layer: every call the program makes into the operating system,
// behind one small interface with a POSIX side (system/posix/) and a
// Windows side (system/windows/), each in the same files doing the same
// jobs: failures, names, files, process and signals, the console.
// Everything above it is the same code on every platform.
//
// This header gathers the whole interface for a caller that wants it all.
#pragma once

#include "system/console.h"
#include "system/failures.h"
#include "system/files.h"
#include "system/process.h"
