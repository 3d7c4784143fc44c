// Where this build put the tool the tests start.  The path is defined in a
// source the build writes for each test program, not on the compiler's
// command line: the tests' other objects are then the same for a build of
// the same sources in any directory, and a compiler cache finds them.
#pragma once

extern const char* const tervalen_binary_path;
#define TERVALEN_BINARY tervalen_binary_path
