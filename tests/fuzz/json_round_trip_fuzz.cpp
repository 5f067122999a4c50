// The surrogate escape around the JSON library, both ways, on arbitrary bytes.
// As a JSON text: whatever our parser accepts, each of our writers (the wire form and both file
// forms) writes so that it parses again to the same value, and the wire form of that value is
// the same text again. As texts inside a value (member names and strings of a search reply):
// each writer keeps every undecodable byte as its own escape \udcXY, in order, and the parser
// reads the escapes back to the same bytes.
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/message.h"

namespace {

using zandrel::wire::Json;

// The texts of a value, in order: pieces of the input, each led by its length byte.
std::vector<std::string> pieces_of(std::string_view bytes) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = static_cast<unsigned char>(bytes[at++]) % 32;
        out.emplace_back(bytes.substr(at, n));
        at += n;
    }
    return out;
}

// The escapes \udc80..\udcff that stand alone in a written text (the low half of a pair is
// not one), as their bytes.
std::string lone_escaped_bytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
        if (text[i] == '\\' && text[i + 1] == '\\') {
            ++i;
            continue;
        }
        if (text[i] != '\\' || text[i + 1] != 'u') continue;
        const unsigned long unit = std::stoul(std::string(text.substr(i + 2, 4)), nullptr, 16);
        if (unit >= 0xD800 && unit <= 0xDBFF)
            i += 6;  // and the low half after it
        else if (unit >= 0xDC80 && unit <= 0xDCFF)
            out.push_back(static_cast<char>(unit - 0xDC00));
        i += 5;
    }
    return out;
}

// The bytes of a text that are not part of a well-formed UTF-8 sequence, in order.
std::string undecodable_bytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = zandrel::utf8_sequence_length(text, i);
        if (n == 0) out.push_back(text[i]);
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::vector<std::string> written_forms(const Json& value) {
    return {zandrel::wire::dumps(value), zandrel::wire::dumps_file(value, true),
            zandrel::wire::dumps_file(value, false)};
}

void check_text(std::string_view text) {
    Json value;
    try {
        value = zandrel::wire::parse(text);
    } catch (const nlohmann::json::exception&) {
        return;
    }
    for (const auto& written : written_forms(value))
        if (zandrel::wire::parse(written) != value) __builtin_trap();
    const std::string wire = zandrel::wire::dumps(value);
    if (zandrel::wire::dumps(zandrel::wire::parse(wire)) != wire) __builtin_trap();
}

void check_texts(std::string_view bytes) {
    const auto pieces = pieces_of(bytes);
    if (pieces.empty()) return;
    // A peer's search answer, with the first pieces in a name's place: a few are enough to
    // meet each other, and more would only slow every run down.
    const std::size_t named = std::min<std::size_t>(pieces.size(), 8);
    Json files = Json::array();
    Json extra = Json::object();
    for (std::size_t i = 0; i < named; ++i) {
        files.push_back({{"path", "/share/" + pieces[i]},
                         {"size", i},
                         {"type", i % 2 ? "folder" : "file"},
                         {"relative_path", pieces[i]}});
        extra[pieces[i]] = pieces[named - 1 - i];
    }
    const Json value = {{"status", "success"}, {"files", files}, {"extra", extra}};
    for (const auto& written : written_forms(value))
        if (zandrel::wire::parse(written) != value) __builtin_trap();
    for (const auto& piece : pieces) {
        const std::string bad = undecodable_bytes(piece);
        for (const auto& written : written_forms(Json(piece)))
            if (lone_escaped_bytes(written) != bad) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_text(bytes);
    check_texts(bytes);
    return 0;
}
