// Names of files, and other values taken from the user, as the console
// shows them in reason lines.
#pragma once

#include <string>
#include <string_view>

// The text as bash reads it back, pasted as one word: the same bytes again.
// - Plain text prints as it stands: ASCII letters and digits, the marks
//   % + , - . / : @ _ (and ~ or # after the first character), and
//   printable UTF-8 beyond ASCII.
// - Any other text is quoted: runs of printable characters in single
//   quotes, a single quote itself as \', and every byte that would not
//   print or would act on the terminal as an escape in $'...', one after
//   the other with nothing between, as in 'a b' or 'a'$'\n''b'.  Such
//   bytes are control characters (C0, DEL, C1), bytes that are not UTF-8,
//   characters that show nothing, reorder the line or show as a blank
//   other than the ASCII one (the Unicode White_Space and
//   Default_Ignorable_Code_Point characters and those of category Cf, as
//   name_characters.h lists them: bidirectional controls, zero-width
//   characters, line and paragraph separators, variation selectors,
//   no-break and other wide or narrow spaces), and a combining mark that
//   would not sit on a character of the name: first in the name, or after
//   a quote or an escape.
// - The empty text is ''.
// No byte of the result can move the cursor or start an escape sequence.
[[nodiscard]] std::string name_for_console(std::string_view name);
