#pragma once
// The "surrogate escape" convention for text that is not UTF-8: each byte 0xXY that does not
// decode is written as the lone surrogate \udcXY, and read back to the same byte. The JSON
// library refuses lone surrogates, so the reader hides them from it and puts the bytes back
// into the parsed value afterwards.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel::wire {

// JSON text in which every lone surrogate escape is replaced by a form the library accepts:
// \udc80..\udcff by a marker for its byte, any other lone surrogate by \ufffd. Nothing when
// the text has none and needs no change.
std::optional<std::string> hide_lone_surrogates(std::string_view json_text);

// Turns the markers back into bytes in every string and member name of the value.
void restore_escaped_bytes(nlohmann::ordered_json& value);

}  // namespace zandrel::wire
