// Names of files as the console shows them in reason lines.
#pragma once

#include <string>
#include <string_view>

// The name as it stands when every character of it is printable UTF-8.
// Otherwise (a control character, C0, DEL or C1, or bytes that are not
// UTF-8) it is quoted as a POSIX shell reads it back: printable runs in
// single quotes, every other byte as an escape in $'...', one after the
// other with nothing between, as in 'a'$'\n''b'.  Pasted into a shell, the
// text gives the name's bytes again, and no byte of it can move the cursor
// or start a terminal's escape sequence.
[[nodiscard]] std::string name_for_console(std::string_view name);
