// The downloader's reading of a peer's reply header and folder manifest on arbitrary bytes:
// it either refuses the reply or yields entries that all lie beneath the chosen folder.
#include <cstddef>
#include <cstdint>

#include "downloads/download_paths.h"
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
            const std::filesystem::path folder = "/fuzz/target";
            for (const auto& entry : downloads::folder_manifest_of(header).files) {
                const auto target = downloads::entry_target(folder, entry.relative_path);
                if (!target) continue;
                const auto rel = target->lexically_relative(folder).string();
                if (rel.empty() || rel == "." || rel.rfind("..", 0) == 0 || target->string().find('\0') != std::string::npos)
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
