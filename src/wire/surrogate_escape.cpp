#include "wire/surrogate_escape.h"

#include <fmt/format.h>

#include <vector>

namespace zandrel::wire {
namespace {

// The marker: NUL, which JSON text can only hold as the escape \u0000, followed by the byte's
// two hex digits; a NUL of the text itself becomes two NULs.
constexpr char marker = '\0';

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a \uXXXX escape at text[at] (the backslash), if one is there.
std::optional<unsigned> unit_at(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        const int v = hex_value(text[at + k]);
        if (v < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(v);
    }
    return unit;
}

bool is_high(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The string with its markers turned back into bytes; nothing when it holds none.
std::optional<std::string> restored(const std::string& s) {
    if (s.find(marker) == std::string::npos) return std::nullopt;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != marker) {
            out.push_back(s[i]);
        } else if (i + 1 < s.size() && s[i + 1] == marker) {
            out.push_back(marker);
            ++i;
        } else if (i + 2 < s.size()) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> hide_lone_surrogates(std::string_view text) {
    if (text.find("\\u") == std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    bool changed = false;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!in_string || c != '\\') {
            if (c == '"') in_string = !in_string;
            out.push_back(c);
            ++i;
            continue;
        }
        const auto unit = unit_at(text, i);
        if (!unit) {
            // Any other escape: the backslash and the character it escapes.
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (is_high(*unit)) {
            if (const auto next = unit_at(text, i + 6); next && is_low(*next)) {
                out.append(text.substr(i, 12));  // a proper pair
                i += 12;
                continue;
            }
        }
        if (is_high(*unit) || is_low(*unit)) {
            if (*unit >= 0xDC80 && *unit <= 0xDCFF)
                out += fmt::format("\\u0000{:02x}", *unit - 0xDC00);
            else
                out += "\\ufffd";
            changed = true;
        } else if (*unit == 0) {
            out += "\\u0000\\u0000";
            changed = true;
        } else {
            out.append(text.substr(i, 6));
        }
        i += 6;
    }
    if (!changed) return std::nullopt;
    return out;
}

void restore_escaped_bytes(nlohmann::ordered_json& root) {
    // Iterative, like the writer: the value may be as deep as the parser allows.
    std::vector<nlohmann::ordered_json*> pending{&root};
    while (!pending.empty()) {
        nlohmann::ordered_json& v = *pending.back();
        pending.pop_back();
        if (v.is_string()) {
            if (auto s = restored(v.get_ref<const std::string&>())) v = std::move(*s);
        } else if (v.is_array()) {
            for (auto& element : v) pending.push_back(&element);
        } else if (v.is_object()) {
            bool keys_change = false;
            for (auto it = v.begin(); it != v.end(); ++it)
                if (it.key().find(marker) != std::string::npos) keys_change = true;
            if (keys_change) {
                nlohmann::ordered_json rebuilt = nlohmann::ordered_json::object();
                for (auto it = v.begin(); it != v.end(); ++it)
                    rebuilt[restored(it.key()).value_or(it.key())] = std::move(it.value());
                v = std::move(rebuilt);
            }
            for (auto it = v.begin(); it != v.end(); ++it) pending.push_back(&it.value());
        }
    }
}

}  // namespace zandrel::wire
