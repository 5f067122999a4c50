#pragma once
// UTF-8 as the wire and the views meet it. Linux file names are bytes, so a shared name need not
// be UTF-8; such a name keeps its bytes inside the client and is shown with U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace zandrel {

// The length of the well-formed UTF-8 sequence that starts at text[at], 0 when the bytes there
// are not one (a stray continuation byte, a truncated or overlong sequence, a surrogate).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view bytes);

// The text with U+FFFD in place of each byte that is not part of a well-formed sequence.
std::string readable(std::string_view bytes);

}  // namespace zandrel
