/*
 * Rewrites text code point by code point so that control and bidirectional characters appear as
 * escapes. One internal function does this for both single-text variants, its flag deciding what
 * happens to bytes that are not UTF-8. visible_lines splits first and escapes each line by itself,
 * so the only real breaks in its result are those it adds.
 */
#include "base/visible_text.h"

#include <fmt/format.h>

namespace zandrel {
namespace {

bool is_hidden(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// The code point of the well-formed UTF-8 sequence at text[i] and its length; a byte that
// starts none counts as itself, one byte long, with the length 0 when `strict` also refuses
// what a decoder must not accept (overlong forms, surrogates, past U+10FFFF).
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i, bool strict) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xf0 ? 4
                               : lead >= 0xe0 ? 3
                               : lead >= 0xc0 ? 2
                                              : 0;
    // U+FFFD is not a hidden character, so in the lenient mode the caller copies the original byte
    // unchanged; in the strict mode length 0 tells it to write the byte as hex.
    const std::pair<char32_t, std::size_t> not_utf8{0xfffd, strict ? 0 : 1};
    if (length == 0 || i + length > text.size()) return not_utf8;
    // The shift leaves the lead's payload bits: 0x1f for length 2, 0x0f for 3, 0x07 for 4.
    char32_t cp = length == 1 ? lead : lead & (0x7fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xc0) != 0x80) return not_utf8;
        cp = (cp << 6) | (c & 0x3fu);
    }
    // Indexed by sequence length; length 0 has already returned, so the first slot only fills the
    // place.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (strict &&
        (lead > 0xf4 || cp < smallest[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)))
        return not_utf8;
    return {cp, length};
}

// C0 8A, an overlong line feed, shows the difference: leniently it decodes to 0x0a and becomes
// "\n" written out, strictly it becomes "\xc0\x8a".
std::string visible(std::string_view text, bool bytes_not_utf8_too) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, length] = code_point_at(text, i, bytes_not_utf8_too);
        if (length == 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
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
        i += length;
    }
    return out;
}

}  // namespace

// Bytes that are not UTF-8 pass through, so the result is valid UTF-8 only if the input was.
std::string visible_text(std::string_view text) { return visible(text, false); }

std::string visible_log_text(std::string_view text) { return visible(text, true); }

std::string visible_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t from = 0;;) {
        const auto end = text.find('\n', from);
        std::string_view line = text.substr(from, end == std::string_view::npos ? end : end - from);
        // Only a "\r" right before a break belongs to that break; one elsewhere, or at the end of
        // the last line, is written out as an escape.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out += visible_text(line);
        // A text that ends in "\n" comes here with an empty last line, so its final break is kept.
        if (end == std::string_view::npos) return out;
        out += '\n';
        from = end + 1;
    }
}

}  // namespace zandrel
