// The Windows API as the Windows side of the system layer, and its tests,
// include it: the lean set of windows.h without the min and max macros, and
// the C runtime's descriptor calls, which the lean set leaves out.
#pragma once

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602  // FILE_ID_INFO; asked for at run time, with a fallback
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
// Not in the lean set of windows.h.
#include <fcntl.h>
#include <io.h>
