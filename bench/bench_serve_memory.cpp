// Serving a 4 GiB (sparse) file: the serving process's peak resident memory growth, divided
// by 16 MiB (goal < 1).
#include <atomic>
#include <fstream>

#include "bench_util.h"
#include "fixtures/peer_protocol.h"

using namespace zandrel;
using namespace zandrel::bench;

namespace {

// The server runs inside the benchmark's own process, so its memory is read here from
// /proc/self/status, in KiB, or 0 if the entry is absent. main takes a baseline after a warm-up
// request, then a sampler thread polls every 10 ms and keeps the highest value while the main
// thread drains the download. The reader's own memory is therefore part of the growth.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

}  // namespace

int main() {
    Results results;
    ScratchFolder scratch;
    const auto path = scratch.path() / "four_gib.bin";
    constexpr std::uint64_t size = 4ull << 30;
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Extending with ftruncate writes no data; the unwritten range reads back as zeros.
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("ftruncate");
        ::close(fd);
    }
    RunningServer server({scratch.path().string()});
    const auto request = wire::Json{{"command", "download"}, {"file_path", path.string()}};
    {
        // One small exchange first, so thread stacks and buffers exist before the baseline.
        auto warm = test::send_peer_request(server.port(), request, 30);
        test::read_reply_header(warm);
        test::drain_body(warm, 1 << 20);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = resident_kib();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::thread sampler([&] {
        while (!done) {
            // Only this thread writes peak, so a separate load and store lose no update.
            peak = std::max(peak.load(), resident_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto socket = test::send_peer_request(server.port(), request, 30);
    test::read_reply_header(socket);
    const auto got = test::drain_body(socket, size);
    // Stopping and joining come before the length check, since a throw with the thread still
    // joinable would terminate the program.
    done = true;
    sampler.join();
    if (got != size) throw std::runtime_error("short transfer");
    // Growth from 20480 to 24576 KiB is 4 MiB, reported as 0.25.
    const double growth_mib = static_cast<double>(peak - before) / 1024.0;
    std::fprintf(stderr, "4 GiB served: resident %ld KiB before, peak %ld KiB, growth %.2f MiB\n",
                 before, peak.load(), growth_mib);
    results.line("serve_4GiB_memory_growth_vs_16MiB", growth_mib / 16.0);
    return 0;
}
