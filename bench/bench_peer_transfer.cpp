// A 1 GiB file from the peer file server to a protocol reader on loopback, against a plain
// 64 KiB read/write socket copy of the same file. Ratio: baseline time / peer time (goal >= 0.9).
// The piece sizes the server could use are measured the same way, to show why it uses the
// ones it does.
#include <sys/sendfile.h>

#include <functional>
#include <random>
#include <vector>

#include "bench_util.h"
#include "fixtures/peer_protocol.h"

using namespace zandrel;
using namespace zandrel::bench;

namespace {

// The file is a whole number of the 1 MiB blocks write_random_file writes (1024 of them), so it
// comes out exactly this long. The byte checks after each copy and the 1024 / seconds rates in
// main rely on that.
constexpr std::uint64_t file_size = 1ull << 30;
constexpr std::size_t piece = 64 * 1024;

using Sender = std::function<void(net::TcpSocket&, int fd)>;

// The sender stops at end of file and on a read error alike; an early stop shows up as a short
// count in socket_copy.
Sender read_write(std::size_t bytes) {
    return [bytes](net::TcpSocket& socket, int fd) {
        std::vector<char> buffer(bytes);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            socket.send_all(buffer.data(), static_cast<std::size_t>(n));
        }
    };
}

Sender kernel_copy(std::size_t bytes) {
    return [bytes](net::TcpSocket& socket, int fd) {
        // sendfile moves this offset forward by what it sent, so each call goes on where the last
        // one ended, even after a partial send.
        off_t offset = 0;
        while (::sendfile(socket.fd(), fd, &offset, bytes) > 0) {
        }
    };
}

// The time runs from before the sender thread starts until the last byte is drained, so connecting
// and opening the file count, as they do for the peer server.
double socket_copy(const fs::path& path, const Sender& send) {
    auto listener = net::TcpListener::bind("127.0.0.1", 0);
    const auto start = Clock::now();
    std::thread sender([&] {
        auto socket = listener.accept();
        const int fd = ::open(path.c_str(), O_RDONLY);
        send(socket, fd);
        ::close(fd);
    });
    auto socket = net::TcpSocket::connect("127.0.0.1", listener.port(), 30);
    const auto got = test::drain_body(socket, file_size, piece);
    const double t = seconds_since(start);
    // Joined before the count is checked, since a throw with the thread still joinable would end
    // the program.
    sender.join();
    if (got != file_size) throw std::runtime_error("short plain copy");
    return t;
}

double peer_copy(int port, const fs::path& path) {
    const auto start = Clock::now();
    auto socket = test::send_peer_request(
        port, wire::Json{{"command", "download"}, {"file_path", path.string()}}, 30);
    const auto header = test::read_reply_header(socket);
    if (!header) throw std::runtime_error("no reply header");
    const auto got = test::drain_body(socket, file_size, piece);
    const double t = seconds_since(start);
    if (got != file_size) throw std::runtime_error("short peer transfer");
    return t;
}

}  // namespace

int main() {
    // Made before the server, so that stdout already leads to /dev/null when the server starts.
    Results results;
    ScratchFolder scratch;
    const auto path = scratch.path() / "one_gib.bin";
    bench::write_random_file(path, file_size, 7);
    RunningServer server({scratch.path().string()});
    double best_plain = 1e9, best_peer = 1e9;
    // The two sides take turns, so a change in machine load touches both.
    for (int round = 0; round < 4; ++round) {
        best_plain = std::min(best_plain, socket_copy(path, read_write(piece)));
        best_peer = std::min(best_peer, peer_copy(server.port(), path));
    }
    const std::vector<std::pair<std::string, Sender>> candidates = {
        {"read_write_4KiB", read_write(4096)},        {"sendfile_64KiB", kernel_copy(64 * 1024)},
        {"sendfile_256KiB", kernel_copy(256 * 1024)}, {"sendfile_1MiB", kernel_copy(1 << 20)},
        {"sendfile_4MiB", kernel_copy(4 << 20)},
    };
    for (const auto& [name, send] : candidates) {
        double best = 1e9;
        for (int round = 0; round < 3; ++round) best = std::min(best, socket_copy(path, send));
        // Above 1 means faster than the 64 KiB copy: 0.50 s against 0.40 s gives 1.25.
        results.line("piece_" + name + "_vs_64KiB_copy", best_plain / best);
    }
    std::fprintf(stderr,
                 "1 GiB: plain 64 KiB copy %.3f s (%.0f MiB/s), peer server %.3f s (%.0f MiB/s)\n",
                 best_plain, 1024 / best_plain, best_peer, 1024 / best_peer);
    results.line("peer_transfer_1GiB_vs_64KiB_copy", best_plain / best_peer);
    return 0;
}
