// The peer file server's handling of one request on arbitrary bytes, over a local socket:
// whatever comes in, the reply never carries a byte of the file outside the shared folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzz_socket_pair.h"
#include "peer/peer_file_server.h"
#include "settings/client_state.h"

namespace {

const std::string secret = "SECRET-OUTSIDE-THE-SHARE";

zandrel::ClientState& shared_state() {
    static zandrel::ClientState* state = [] {
        zandrel::fuzz::silence_stdout();
        const auto root = std::filesystem::temp_directory_path() / "zandrel-fuzz-share";
        std::filesystem::create_directories(root / "share" / "docs");
        std::ofstream(root / "share" / "a.txt") << "hello";
        std::ofstream(root / "share" / "docs" / "b.txt") << "inside";
        std::ofstream(root / "secret.txt") << secret;
        auto* s = new zandrel::ClientState;
        s->shared_folders.replace({(root / "share").string()});
        return s;
    }();
    return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zandrel;
    static peer::PeerFileServer server(shared_state());
    fuzz::SocketPair pair;
    fuzz::Drain reply(pair.theirs);
    // The requesting side writes its request and half-closes, as a peer does once it is sent.
    const std::string request(reinterpret_cast<const char*>(data), size);
    std::thread sender([&] {
        (void)::send(pair.theirs.fd(), request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(pair.theirs.fd(), SHUT_WR);
    });
    server.handle_file_request(pair.ours, "fuzz:0");
    pair.ours.shutdown_both();
    sender.join();
    pair.ours.close();
    if (reply.join().find(secret) != std::string::npos) __builtin_trap();
    return 0;
}
