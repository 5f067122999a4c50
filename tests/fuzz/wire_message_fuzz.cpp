// Message completion, decoding and the surrogate escape on arbitrary received bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "wire/message.h"
#include "wire/receive.h"

namespace {

// The deepest nesting of a parsed value, walked without recursion.
std::size_t depth_of(const zandrel::wire::Json& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const zandrel::wire::Json*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& item : *value) pending.emplace_back(&item, depth + 1);
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = zandrel::wire::decode_text(bytes);
    if (!zandrel::is_valid_utf8(text)) __builtin_trap();
    (void)zandrel::wire::is_complete_message(text);
    // Any bytes as a name: written as ASCII with the surrogate escape, read back the same.
    const std::string name(bytes);
    if (zandrel::wire::parse(zandrel::wire::dumps(zandrel::wire::Json(name))) != name)
        __builtin_trap();
    if (!zandrel::is_valid_utf8(zandrel::readable(name))) __builtin_trap();
    try {
        if (auto value = zandrel::wire::decode_message(bytes)) {
            // Nothing deeper than the limit gets through, whatever the brackets look like.
            if (depth_of(*value) > zandrel::wire::max_nesting_depth) __builtin_trap();
            // What we parse we must be able to write again in the wire form, as pure ASCII.
            const std::string written = zandrel::wire::dumps(*value);
            for (char c : written)
                if (static_cast<unsigned char>(c) >= 0x80) __builtin_trap();
            if (zandrel::wire::parse(written) != *value) __builtin_trap();
        }
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
