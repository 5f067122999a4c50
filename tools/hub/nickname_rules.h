#pragma once
// What the hub accepts as a nickname, and the form in which two nicknames count as the same.
#include <cstddef>
#include <string>

namespace zandrel::hub {

inline constexpr int max_nickname_characters = 32;

// The reason a (trimmed, non-empty) nickname is refused, or nothing: the reserved names
// "ADMIN" and "System" in any case or width, control, bidirectional and invisible
// characters, more than 32 characters.
std::string nickname_refusal(const std::string& nickname);

// Compatibility-normalized and case-folded, so "Alice", "ALICE" and a full-width "Ａｌｉｃｅ"
// are one name.
std::string folded_nickname(const std::string& nickname);

// The name with each character a nickname may not hold written out ("\n", "\r", "\t" or
// "\uXXXX"), trimmed of blanks and cut to its first `max_characters` characters, and trimmed
// again; bytes that are not UTF-8 read as replacement characters. For names that are shown,
// not refused: rooms.
std::string visible_name(const std::string& name, std::size_t max_characters);

}  // namespace zandrel::hub
