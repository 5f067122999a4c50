// Message completion and decoding on arbitrary received bytes.
#include "wire/message.h"
#include "wire/receive.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = zandrel::wire::decode_text(bytes);
    if (!zandrel::wire::is_valid_utf8(text)) __builtin_trap();
    (void)zandrel::wire::is_complete_message(text);
    try {
        if (auto value = zandrel::wire::decode_message(bytes)) {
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
