#pragma once
// What the hub accepts as a nickname, and the form in which two nicknames count as the same.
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

}  // namespace zandrel::hub
