#include "base/cut_text.h"

#include <fmt/format.h>

namespace zandrel {

std::string cut_text(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = max_bytes;
    // Back off UTF-8 continuation bytes so a character is never split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
    return fmt::format("{}... ({} bytes)", text.substr(0, end), text.size());
}

}  // namespace zandrel
