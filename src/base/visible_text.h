#pragma once
#include <string>
#include <string_view>

namespace zandrel {

// A name or text from another member as it may be shown and logged: control characters (a
// line break among them) and the bidirectional overrides and isolates (U+202A..U+202E,
// U+2066..U+2069) written out as "\n", "\r", "\t" or "\uXXXX", so such a text cannot start a
// forged line or turn the rest of one around. Everything else stays as it is.
std::string visible_text(std::string_view text);

// The same for a line of a log, where bytes that are not UTF-8 (a lone 0x9b, an overlong form)
// are written "\xNN" too: a terminal or pager reading the log as 8-bit text takes 0x9b for the
// start of a control sequence.
std::string visible_log_text(std::string_view text);

// A text of several lines as a multi-line box may show it: each line as visible_text writes
// it, the line breaks kept ("\r\n" becomes "\n").
std::string visible_lines(std::string_view text);

}  // namespace zandrel
