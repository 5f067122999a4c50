#include "nickname_rules.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace zandrel::hub {
namespace {

// Compatibility-normalized, then each character case-folded on its own (simple folding:
// "ß" stays one character, so a name's length is the same either way).
icu::UnicodeString folded(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    const icu::UnicodeString normalized = U_SUCCESS(status) ? nfkc->normalize(text, status) : text;
    const icu::UnicodeString& source = U_SUCCESS(status) ? normalized : text;
    icu::UnicodeString result;
    for (int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1))
        result.append(u_foldCase(source.char32At(i), U_FOLD_CASE_DEFAULT));
    return result;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string bytes;
    text.toUTF8String(bytes);
    return bytes;
}

// Control and format characters (the latter hold the bidirectional overrides and the
// zero-width ones), and the fillers that draw as nothing.
bool invisible(UChar32 c) {
    const auto category = u_charType(c);
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || category == U_SURROGATE ||
           c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800;
}

bool blank(UChar32 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
    int32_t start = 0, end = text.length();
    while (start < end && blank(text.charAt(start))) ++start;
    while (end > start && blank(text.charAt(end - 1))) --end;
    return icu::UnicodeString(text, start, end - start);
}

icu::UnicodeString written_out(UChar32 c) {
    if (c == '\n') return u"\\n";
    if (c == '\r') return u"\\r";
    if (c == '\t') return u"\\t";
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
    return icu::UnicodeString::fromUTF8(escape);
}

}  // namespace

std::string visible_name(const std::string& name, std::size_t max_characters) {
    // Trimmed first, so that blanks around the name are not written out as "\t"; and only
    // the bytes that can hold the characters kept are read: each takes at most 4.
    const auto first = name.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = name.find_last_not_of(" \t\r\n");
    const std::size_t kept_bytes = std::min(last + 1 - first, max_characters * 4);
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data() + first, static_cast<int32_t>(kept_bytes)));
    icu::UnicodeString shown;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (invisible(c))
            shown.append(written_out(c));
        else
            shown.append(c);
    }
    const int32_t kept = shown.moveIndex32(
        0, static_cast<int32_t>(std::min<std::size_t>(max_characters, INT32_MAX)));
    return utf8(trimmed(icu::UnicodeString(shown, 0, kept)));
}

std::string folded_nickname(const std::string& nickname) {
    return utf8(folded(icu::UnicodeString::fromUTF8(nickname)));
}

std::string nickname_refusal(const std::string& nickname) {
    // Bytes that are not UTF-8 read as replacement characters, one for each bad sequence
    // (messages reach here already made UTF-8).
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(nickname);
    const std::string name = utf8(folded(text));
    if (name == "admin") return "The nickname 'ADMIN' is reserved";
    if (name == "system") return "The nickname 'System' is reserved";
    int characters = 0;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        if (invisible(text.char32At(i))) return "Nickname contains invisible or control characters";
        ++characters;
    }
    if (characters > max_nickname_characters) return "Nickname is longer than 32 characters";
    return {};
}

}  // namespace zandrel::hub
