#pragma once
// Two messages that arrive within one read come back from the completion routine as one
// text; they are cut apart here so that neither is lost.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::server {

// The top-level JSON objects and arrays of a text that holds two or more of them one after
// another (strings followed, white space between them allowed); nothing when the text is not
// such a sequence.
std::optional<std::vector<std::string>> split_concatenated_messages(std::string_view text);

}  // namespace zandrel::server
