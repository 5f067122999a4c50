// The upload limit at 100 KB/s and 10,000 KB/s: the rate a reader sees over 10 seconds,
// divided by the limit (goal: within 0.97 to 1.03).
#include "bench_util.h"
#include "fixtures/peer_protocol.h"

using namespace zandrel;
using namespace zandrel::bench;

namespace {

// Each limit gets its own file and its own server, and the reader takes whatever arrives until the
// window has passed. The rate is the bytes received over the time really elapsed, and main reports
// one ratio per limit.
constexpr double window_s = 10.0;

double achieved_ratio(const fs::path& folder, long long limit_kb) {
    const auto path = folder / fmt::format("limit_{}.bin", limit_kb);
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Twelve seconds' worth at the limit, 1,228,800 bytes for 100 KB/s, so a server keeping to
        // it cannot run out of file within the window.
        const auto size = static_cast<off_t>(limit_kb * 1024 * 12);
        if (::ftruncate(fd, size) != 0) throw std::runtime_error("ftruncate failed");
        ::close(fd);
    }
    RunningServer server({folder.string()}, limit_kb);
    auto socket = test::send_peer_request(
        server.port(), wire::Json{{"command", "download"}, {"file_path", path.string()}}, 30);
    if (!test::read_reply_header(socket)) throw std::runtime_error("no reply header");
    // Started after the reply header, so connection setup does not lower the rate.
    const auto start = Clock::now();
    std::uint64_t got = 0;
    std::vector<char> buffer(64 * 1024);
    while (seconds_since(start) < window_s) {
        const std::size_t n = socket.recv_some(buffer.data(), buffer.size());
        if (n == 0) break;
        got += n;
    }
    // Measured again because the last receive may end past the window; dividing by window_s would
    // then overstate the rate.
    const double elapsed = seconds_since(start);
    const double rate_kb = static_cast<double>(got) / elapsed / 1024.0;
    std::fprintf(stderr, "limit %lld KB/s: %.1f KB/s over %.2f s\n", limit_kb, rate_kb, elapsed);
    socket.close();
    return rate_kb / static_cast<double>(limit_kb);
}

}  // namespace

int main() {
    Results results;
    ScratchFolder scratch;
    results.line("upload_limit_100KBps_achieved_vs_limit", achieved_ratio(scratch.path(), 100));
    results.line("upload_limit_10000KBps_achieved_vs_limit", achieved_ratio(scratch.path(), 10000));
    return 0;
}
