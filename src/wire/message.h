#pragma once
// The wire form of every message: one bare JSON text, ", " and ": " separators, every
// non-ASCII character as a lowercase \uXXXX escape (surrogate pairs above U+FFFF), each byte
// that is not UTF-8 as the lone surrogate \udcXY (the surrogate escape), member order kept,
// nothing before or after it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace zandrel::wire {

using Json = nlohmann::ordered_json;

// Writes the wire form; never recurses, so any value can be written.
std::string dumps(const Json& value);
// The form of our JSON files: two blanks per level, non-ASCII characters escaped when `ascii`,
// else kept as UTF-8; a byte that is not UTF-8 is the surrogate escape either way.
std::string dumps_file(const Json& value, bool ascii);

// Received bytes as UTF-8 text: taken as they are when valid UTF-8, else read as Latin-1 and
// re-encoded, so every byte sequence decodes.
std::string decode_text(std::string_view bytes);

// Deeper nesting than every message and file of ours needs: refused as invalid JSON, so a
// stranger's brackets cannot make any later walk over the value run out of stack.
inline constexpr std::size_t max_nesting_depth = 64;

// Parses decoded text; lone surrogate escapes are accepted, \udc80..\udcff as the bytes they
// stand for and any other as U+FFFD. Throws nlohmann::json::parse_error on invalid JSON, nesting
// deeper than max_nesting_depth and numbers past a double's range included. Every parse of outside
// input and of our own files goes here.
Json parse(std::string_view text);

// The parser's description of a failure, with the quoted input it last read cut short: that
// quote can be as long as the input, and a stranger's input must not fill the log.
std::string parse_error_text(const Json::parse_error& e);

// Empty or false values (an empty object or list, null, false, zero, an empty string) count
// as undecodable messages.
bool is_empty_or_false(const Json& value);

// Decodes and parses received bytes; nothing for undecodable values, throws on invalid JSON.
std::optional<Json> decode_message(std::string_view bytes);

}  // namespace zandrel::wire
