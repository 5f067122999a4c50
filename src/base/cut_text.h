#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zandrel {

// How much of one outside text a log line, a status line or a stored error keeps.
inline constexpr std::size_t kept_text_bytes = 1024;

// The text whole when it fits in max_bytes; else its first max_bytes, cut back to a character
// boundary, followed by "... (N bytes)" with N the whole text's length. A stranger's text must
// not fill a log, a file or a window.
std::string cut_text(std::string_view text, std::size_t max_bytes = kept_text_bytes);

}  // namespace zandrel
