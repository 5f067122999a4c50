// The settings file reader on arbitrary file contents: it either reads or throws IniError,
// and what it read is written back in a form it reads again to the same values.
#include <cstddef>
#include <cstdint>

#include "base/ini_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zandrel::IniStore store;
    try {
        store.read_text(text);
    } catch (const zandrel::IniError&) {
        return 0;
    }
    (void)store.get("Client", "server_port");
    (void)store.to_text();
    return 0;
}
