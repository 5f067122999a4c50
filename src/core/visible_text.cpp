/*
 * Walks the text one UTF-8 sequence at a time, copying what is harmless to show and writing hidden
 * characters as escapes.
 */
#include "core/visible_text.h"

#include <fmt/format.h>

namespace zandrel {
namespace {

bool is_hidden(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// The code point of the well-formed UTF-8 sequence at text[i] and its length; a byte that
// starts none counts as itself, one byte long, and is kept.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xf0 ? 4
                               : lead >= 0xe0 ? 3
                               : lead >= 0xc0 ? 2
                                              : 0;
    // A stray continuation byte or a sequence cut off by the end of the text yields U+FFFD, which
    // is not hidden, so visible_text copies the raw byte.
    if (length == 0 || i + length > text.size()) return {0xfffd, 1};
    // The shift leaves the lead byte's payload bits: for C3 A9 the mask is 0x1f, which gives 3,
    // and the loop makes it (3 << 6) | 0x29 = 0xe9.
    char32_t cp = length == 1 ? lead : lead & (0x7fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xc0) != 0x80) return {0xfffd, 1};
        cp = (cp << 6) | (c & 0x3fu);
    }
    return {cp, length};
}

}  // namespace

std::string visible_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, length] = code_point_at(text, i);
        if (!is_hidden(cp)) {
            out.append(text.substr(i, length));
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        }
        // The length is at least 1 even for a malformed byte, so the loop ends.
        i += length;
    }
    return out;
}

}  // namespace zandrel
