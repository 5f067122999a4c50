#include "settings/user_description.h"

#include <nlohmann/json.hpp>

namespace zandrel {

std::string cut_user_description(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = max_bytes;
    // A continuation byte (10xxxxxx) belongs to the character that starts before it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::string stored_setting_text(std::string_view text) {
    // Bytes that are not UTF-8 become U+FFFD rather than failing the save.
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string setting_text_from_stored(std::string_view stored) {
    if (stored.size() >= 2 && stored.front() == '"' && stored.back() == '"') {
        const auto parsed = nlohmann::json::parse(stored, nullptr, false);
        if (parsed.is_string()) return parsed.get<std::string>();
    }
    return std::string(stored);
}

}  // namespace zandrel
