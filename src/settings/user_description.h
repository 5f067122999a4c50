#pragma once
// The description a peer reads in this client's user info: several lines of the user's own
// text, kept in the settings file as one line.
#include <cstddef>
#include <string>
#include <string_view>

namespace zandrel {

inline constexpr std::size_t max_user_description_bytes = 4096;

// The text whole when it fits; else its first max_bytes, cut back to the start of a UTF-8
// character so the kept part stays readable.
std::string cut_user_description(std::string_view text,
                                 std::size_t max_bytes = max_user_description_bytes);

// The settings file keeps one line a key and trims blanks around a value, so a multi-line
// text is stored as a JSON string ("first\nsecond"), which holds neither. A stored value that
// is not one (written by hand) is the text as it stands.
std::string stored_setting_text(std::string_view text);
std::string setting_text_from_stored(std::string_view stored);

}  // namespace zandrel
