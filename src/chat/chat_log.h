#pragma once
// The public room's log file: plain UTF-8 text, one entry per shown line, each followed by an
// empty line. Read once at start-up, appended to for every line, emptied by "Clear".
#include <optional>
#include <string>
#include <string_view>

namespace zandrel::chat {

// The decodings tried when reading the log, in order.
inline constexpr const char* log_decodings[] = {"utf-8", "latin-1", "cp1252", "iso-8859-1"};

// The bytes as UTF-8 text in the named decoding; nothing when they are not valid in it.
std::optional<std::string> decode_bytes(std::string_view bytes, std::string_view decoding);

// Appends the entry and the empty line after it. Throws std::runtime_error with the system's
// reason.
void append_chat_log(const std::string& path, const std::string& entry);

// The whole log decoded with the first decoding that reads it, line ends as "\n"; nothing
// when the file is missing or no decoding read it. A failure to read is logged per decoding
// as "Error loading chat history with {decoding}: {error}".
std::optional<std::string> read_chat_log(const std::string& path);

// The log as the room's view shows it at start-up: without the entries of ignored members,
// which the log keeps marked "[{time}] [ignored] ", each with the empty line after it.
std::string shown_chat_log(std::string_view text);

// Where the named rooms' lines are kept: beside the public room's log, named after it
// ("chat_history.log" gives "chat_history.rooms.log"), so that no room name becomes a path
// and the public room's view never shows a room's lines.
std::string rooms_log_path(const std::string& chat_log_path);

// Empties the log, creating it when missing. Returns false when the file cannot be written.
bool truncate_chat_log(const std::string& path);

}  // namespace zandrel::chat
