/*
 * Decodes UTF-8 by hand: one function judges a single sequence, and the validity check and the
 * U+FFFD replacement both step through a string by the length it returns, taking 0 for a bad byte.
 */
#include "base/utf8.h"

namespace zandrel {

// `at` must lie inside the text, since the lead byte is read before any bounds check.
std::size_t utf8_sequence_length(std::string_view s, std::size_t at) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) return 1;
    std::size_t extra;
    char32_t min;
    // 0xC0 and 0xC1 could only start overlong forms, so two-byte leads begin at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        min = 0x10000;
    } else {
        return 0;
    }
    // at + extra is the index of the sequence's last byte.
    if (at + extra >= s.size()) return 0;
    // Keeps the lead's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t cp = c & (0x3Fu >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto cc = static_cast<unsigned char>(s[at + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3Fu);
    }
    // E0 80 80 decodes to 0, below the three-byte minimum 0x800, and is refused as overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string readable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moving one byte keeps good text that follows: E2 82 41 gives two U+FFFD and then
            // "A".
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace zandrel
