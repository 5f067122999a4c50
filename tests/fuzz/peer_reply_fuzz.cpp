// The downloader's reading of a peer's reply header and folder manifest on arbitrary bytes:
// it either refuses the reply or yields entries whose every component is one safe local name.
#include <cstddef>
#include <cstdint>

#include "downloads/local_name.h"
#include "downloads/peer_reply.h"
#include "fuzz_socket_pair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zandrel;
    fuzz::SocketPair pair;
    std::thread writer([&] {
        try {
            pair.theirs.set_timeout(5);
            pair.theirs.send_all(data, size);
        } catch (const std::exception&) {
        }
        pair.theirs.shutdown_both();
    });
    try {
        pair.ours.set_timeout(5);
        const auto header = downloads::read_reply_header(pair.ours);
        // Compared as a value: a `type` that is no string must not throw here.
        const auto type = header.is_object() ? header.find("type") : header.end();
        if (type != header.end() && *type == "folder") {
            for (const auto& entry : downloads::folder_manifest_of(header).files) {
                const auto components = downloads::entry_components(entry.relative_path);
                if (!components) continue;
                if (components->empty()) __builtin_trap();
                for (const auto& c : *components)
                    if (c.empty() || c == "." || c == ".." || c.size() > 255 ||
                        c.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
                        __builtin_trap();
            }
        } else {
            (void)downloads::file_size_of(header);
        }
    } catch (const downloads::ReplyError&) {
    } catch (const net::NetError&) {
    }
    pair.ours.close();
    writer.join();
    return 0;
}
