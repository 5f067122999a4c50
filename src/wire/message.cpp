/*
 * Turns JSON values into wire text and received bytes back into values. On the way out, dumps
 * walks the value with its own stack and escapes strings itself, leaving numbers, booleans and
 * null to the library. On the way in, decode_message runs decode_text, then parse, then the
 * emptiness test. parse checks the nesting before the JSON parser sees the text and reports its
 * refusals as parse_error, so callers can handle bad input in one place.
 */
#include "wire/message.h"

#include <fmt/format.h>

#include <vector>

#include "wire/surrogate_escape.h"

namespace zandrel::wire {
namespace {

void append_escape(std::string& out, unsigned code) { out += fmt::format("\\u{:04x}", code); }

// Reads one code point from a well-formed UTF-8 sequence at text[i], advancing i.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many continuation bytes follow, and each of those adds six bits. For
    // C3 A9, one byte follows: 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives U+00E9.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 3   ? (c & 0x07u)
                  : extra == 2 ? (c & 0x0Fu)
                  : extra == 1 ? (c & 0x1Fu)
                               : c;
    ++i;
    for (int k = 0; k < extra && i < text.size(); ++k, ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
    return cp;
}

void write_string(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    if (c < 0x20)
                        append_escape(out, c);
                    else
                        out.push_back(static_cast<char>(c));
            }
            continue;
        }
        // This test must come before next_code_point, which does not validate what it reads.
        if (utf8_sequence_length(text, i) == 0) {
            // Not UTF-8 (a file name's Latin-1 byte, say): the surrogate escape keeps the byte.
            append_escape(out, 0xDC00u + c);
            ++i;
            continue;
        }
        char32_t cp = next_code_point(text, i);
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            append_escape(out, 0xD800 + static_cast<unsigned>(cp >> 10));
            append_escape(out, 0xDC00 + static_cast<unsigned>(cp & 0x3FF));
        } else {
            append_escape(out, static_cast<unsigned>(cp));
        }
    }
    out.push_back('"');
}

// Numbers, booleans, null and strings.
void write_scalar(std::string& out, const Json& v) {
    // The library's dump throws on a string that is not valid UTF-8, so strings go through
    // write_string, which escapes such bytes instead.
    if (v.is_string())
        write_string(out, v.get_ref<const std::string&>());
    else
        out += v.dump(-1, ' ', true);
}

// Iterative, with one frame per open container on the heap, so a value of any depth is written
// without growing the call stack.
void write_value(std::string& out, const Json& root) {
    // An open container and the member to write next; next at cend() means that only the closing
    // bracket is left.
    struct Frame {
        const Json* container;
        Json::const_iterator next;
    };
    std::vector<Frame> open;
    const Json* value = &root;
    while (value != nullptr) {
        if (value->is_object() || value->is_array()) {
            out.push_back(value->is_object() ? '{' : '[');
            open.push_back({value, value->cbegin()});
        } else {
            write_scalar(out, *value);
        }
        // With a value written or a container opened, look for the next value, closing finished
        // containers on the way. In [[1],2], after the 1 the inner list is closed and popped, then
        // the outer frame supplies ", " and the 2.
        value = nullptr;
        while (value == nullptr && !open.empty()) {
            Frame& frame = open.back();
            if (frame.next == frame.container->cend()) {
                out.push_back(frame.container->is_object() ? '}' : ']');
                // The frame reference dangles after the pop, so the loop starts over with the new
                // top.
                open.pop_back();
                continue;
            }
            if (frame.next != frame.container->cbegin()) out += ", ";
            if (frame.container->is_object()) {
                write_string(out, frame.next.key());
                out += ": ";
            }
            value = &*frame.next;
            // Advanced before the child is written, so that once the child is closed this frame
            // already points at its sibling.
            ++frame.next;
        }
    }
}

// The deepest nesting of objects and lists in a JSON text, found without parsing: brackets
// inside strings do not count. Exact for valid JSON, which is all the parser accepts.
// Returns the offset of the first bracket past `limit`, or nothing when none is.
std::optional<std::size_t> first_bracket_past(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            // With a limit of 64, the 65th bracket open at the same time is the one reported.
            if (++depth > limit) return i;
        } else if ((c == '}' || c == ']') && depth > 0) {
            // A closer with nothing open is ignored; the unsigned depth would wrap below zero. The
            // parser rejects such text later.
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string dumps(const Json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

std::string decode_text(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // Latin-1 bytes from 0x80 up equal their code points and take two UTF-8 bytes: 0xE9
            // becomes C3 A9. Hence the reserve of twice the input size.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

Json parse(std::string_view text) {
    // Must run before the parse and the walk that restores bytes, as both work on the nested
    // value. The offset is passed on counting from 1.
    if (const auto at = first_bracket_past(text, max_nesting_depth))
        throw Json::parse_error::create(
            101, *at + 1,
            fmt::format("syntax error while parsing value - nesting deeper than {} levels",
                        max_nesting_depth),
            nullptr);
    try {
        if (const auto hidden = hide_lone_surrogates(text)) {
            Json value = Json::parse(*hidden);
            restore_escaped_bytes(value);
            return value;
        }
        return Json::parse(text);
    } catch (const Json::out_of_range& e) {
        // A number too large for a double ("1e999999"): invalid JSON to us like any other.
        throw Json::parse_error::create(101, 0, e.what(), nullptr);
    }
}

std::string parse_error_text(const Json::parse_error& e) {
    constexpr std::string_view marker = "last read: '";
    constexpr std::size_t kept = 60;
    std::string text = e.what();
    const auto start = text.find(marker);
    // Texts without the marker, or with a quote of at most 60 characters, are returned unchanged.
    // From a quote of 200, the first 60 remain, followed by ...' and the rest of the message.
    if (start == std::string::npos) return text;
    const auto quote = start + marker.size();
    const auto end = text.find('\'', quote);
    if (end == std::string::npos || end - quote <= kept) return text;
    return text.substr(0, quote + kept) + "...'" + text.substr(end + 1);
}

bool is_empty_or_false(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return true;
        case Json::value_t::object:
        case Json::value_t::array:
            return v.empty();
        case Json::value_t::string:
            return v.get_ref<const std::string&>().empty();
        case Json::value_t::boolean:
            return !v.get<bool>();
        // The library keeps signed, unsigned and floating numbers as separate types, so zero is
        // tested in each.
        case Json::value_t::number_integer:
            return v.get<long long>() == 0;
        case Json::value_t::number_unsigned:
            return v.get<unsigned long long>() == 0;
        case Json::value_t::number_float:
            return v.get<double>() == 0.0;
        default:
            return false;
    }
}

// "{}" and "0" give nothing, while a lone "{" throws from parse.
std::optional<Json> decode_message(std::string_view bytes) {
    Json value = parse(decode_text(bytes));
    if (is_empty_or_false(value)) return std::nullopt;
    return value;
}

}  // namespace zandrel::wire
