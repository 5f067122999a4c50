#pragma once
// Shared pieces of the benchmarks: a scratch folder, timing, a running peer file server, and
// the result lines. The server's log goes to /dev/null so that only results reach stdout.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/app_log.h"
#include "index/share_indexes.h"
#include "peer/peer_file_server.h"
#include "settings/client_state.h"

namespace zandrel::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Writes size bytes of repeatable random content (1 MiB blocks).
inline void write_random_file(const fs::path& path, std::uint64_t size, unsigned seed) {
    std::vector<char> block(1 << 20);
    std::mt19937 rng(seed);
    for (auto& c : block) c = static_cast<char>(rng());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    for (std::uint64_t done = 0; done < size; done += block.size())
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            throw std::runtime_error("write failed");
    ::close(fd);
}

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps the real standard output for results and sends everything else written there (the
// application log) to /dev/null.
class Results {
  public:
    Results() {
        std::fflush(stdout);
        out_ = ::dup(STDOUT_FILENO);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    ~Results() { ::close(out_); }
    void line(const std::string& name, double ratio) const {
        const std::string text = fmt::format("{}: {:.3f}\n", name, ratio);
        if (::write(out_, text.data(), text.size()) < 0) std::perror("write");
    }

  private:
    int out_ = -1;
};

template <typename F>
double best_of(int rounds, F&& f) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// The best time of `find -printf '%s'` over a tree, after one run that warms the caches.
inline double find_sizes_time(const fs::path& root, int rounds) {
    const std::string command = fmt::format("find '{}' -printf '%s\\n' > /dev/null", root.string());
    const auto run = [&] {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("find failed");
    };
    run();
    return best_of(rounds, run);
}

class ScratchFolder {
  public:
    ScratchFolder() {
        const char* base = std::getenv("ZANDREL_BENCH_DIR");
        std::string templ = (fs::path(base ? base : "/tmp") / "zandrel-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

struct RunningServer {
    ClientState state;
    std::unique_ptr<peer::PeerFileServer> server;
    explicit RunningServer(const FolderList& shares, long long limit = 0,
                           index::ShareIndexes* indexes = nullptr) {
        state.client_port = 0;
        state.upload_speed_limit = limit;
        state.shared_folders.replace(shares);
        server = std::make_unique<peer::PeerFileServer>(state, peer::PeerFileServer::PortPicker{},
                                                        indexes, indexes);
        server->start();
        while (!server->bind_finished()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (server->listening_port() == 0) throw std::runtime_error("file server did not start");
    }
    int port() const { return server->listening_port(); }
};

}  // namespace zandrel::bench
