// 64 downloaders at once, each fetching a different 16 MiB file from the peer file server,
// against nginx serving the same files with sendfile on (HTTP/1.0 GETs on loopback).
// Ratio: aggregate time of the peer server / aggregate time of nginx (goal <= 1.2).
// nginx-light comes from `scripts/setup-deps bench`; without it the benchmark says so and
// measures nothing.
#include <signal.h>
#include <sys/wait.h>

#include <barrier>
#include <fstream>

#include "bench_util.h"
#include "fixtures/peer_protocol.h"

using namespace zandrel;
using namespace zandrel::bench;

namespace {

// Both servers hand out the same folder of prepared files, and three rounds are timed, nginx first
// and the peer server second in each, with the best time of each side kept. crowd holds the timing
// that both sides share: it takes the fetch as a function, so http_get and peer_get pass through
// the same barrier and the same length check. The index i picks the file, so the name format in
// crowd_files and in main must stay the same.
constexpr int downloaders = 64;
constexpr std::uint64_t file_size = 16ull << 20;
constexpr const char* nginx_binary = "/usr/sbin/nginx";

fs::path crowd_files() {
    const char* base = std::getenv("ZANDREL_BENCH_TREES");
    const fs::path root = fs::path(base ? base : "/tmp/zandrel-bench-trees");
    const fs::path folder = root / "crowd";
    const fs::path done = root / "crowd.complete";
    // The marker is written after the last file, so a run broken off earlier writes them all
    // again. It is tested only for existence: after a change to downloaders or file_size it has to
    // be removed by hand.
    if (fs::exists(done)) return folder;
    fs::create_directories(folder);
    for (int i = 0; i < downloaders; ++i)
        write_random_file(folder / fmt::format("file_{:02}.bin", i), file_size,
                          static_cast<unsigned>(i));
    std::ofstream(done) << downloaders << "\n";
    return folder;
}

// The listener is a temporary that lives for this one statement; only the port number the kernel
// chose is kept, for nginx to bind.
int free_port() { return net::TcpListener::bind("127.0.0.1", 0).port(); }

class Nginx {
  public:
    Nginx(const fs::path& scratch, const fs::path& files) : port_(free_port()) {
        const fs::path conf = scratch / "nginx.conf";
        // With "daemon off" the forked process stays nginx itself, so pid_ is the one to signal
        // and wait for. Doubled braces come out of fmt as single ones.
        std::ofstream(conf) << fmt::format(
            "daemon off;\nuser root;\nworker_processes auto;\npid {0}/nginx.pid;\n"
            "error_log {0}/error.log;\nevents {{ worker_connections 1024; }}\n"
            "http {{\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
            "  client_body_temp_path {0}/body;\n"
            "  server {{ listen 127.0.0.1:{1} backlog=4096; root {2}; }}\n}}\n",
            scratch.string(), port_, files.string());
        pid_ = ::fork();
        // execl returns only on failure, and _exit then ends the child without running the
        // destructors it shares with the parent.
        if (pid_ == 0) {
            ::execl(nginx_binary, nginx_binary, "-q", "-p", scratch.c_str(), "-e",
                    (scratch / "error.log").c_str(), "-c", conf.c_str(), nullptr);
            ::_exit(127);
        }
        // A successful connection is the sign of readiness. Refused tries are 10 ms apart, so
        // waiting takes about 5 s before giving up.
        for (int i = 0; i < 500; ++i) {
            try {
                net::TcpSocket::connect("127.0.0.1", port_, 1.0);
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        throw std::runtime_error("nginx did not start");
    }
    ~Nginx() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

  private:
    int port_;
    pid_t pid_ = -1;
};

// HTTP/1.0 without keep-alive makes the server close after the reply, which ends the loop with a
// zero count. The total includes the response headers, so it is somewhat above the file size.
std::uint64_t http_get(int port, const std::string& name) {
    auto socket = net::TcpSocket::connect("127.0.0.1", port, 30.0);
    socket.set_timeout(30.0);
    socket.send_all(fmt::format("GET /{} HTTP/1.0\r\nHost: localhost\r\n\r\n", name));
    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    while (const std::size_t got = socket.recv_some(buffer.data(), buffer.size())) total += got;
    return total;
}

std::uint64_t peer_get(int port, const fs::path& path) {
    auto socket = test::send_peer_request(
        port, wire::Json{{"command", "download"}, {"file_path", path.string()}}, 30.0);
    const auto header = test::read_reply_header(socket);
    if (!header) throw std::runtime_error("no reply header");
    return test::drain_body(socket, header->json["size"].get<std::uint64_t>());
}

// Seconds for all downloaders, started together, to have every byte.
template <typename F>
double crowd(F&& fetch) {
    // The extra place is for the timing thread: no fetch begins until all 64 threads exist, and
    // creating them is not timed.
    std::barrier start(downloaders + 1);
    std::vector<std::thread> threads;
    std::vector<std::uint64_t> got(downloaders);
    for (int i = 0; i < downloaders; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            got[static_cast<std::size_t>(i)] = fetch(i);
        });
    start.arrive_and_wait();
    const auto begin = Clock::now();
    for (auto& t : threads) t.join();
    const double seconds = seconds_since(begin);
    // A lower bound, not equality, because http_get counts headers as well. The joins above make
    // reading got without a lock correct.
    for (const auto g : got)
        if (g < file_size) throw std::runtime_error("a download came short");
    return seconds;
}

}  // namespace

int main() {
    Results results;
    if (!fs::exists(nginx_binary)) {
        std::fprintf(stderr, "crowd download: nginx is not installed (scripts/setup-deps bench)\n");
        return 0;
    }
    const fs::path files = crowd_files();
    // Locals go in reverse order, so nginx has exited before the folder with its configuration and
    // logs is removed.
    ScratchFolder scratch;
    Nginx nginx(scratch.path(), files);
    RunningServer server({files.string()});
    const auto name = [](int i) { return fmt::format("file_{:02}.bin", i); };

    double peer_best = 1e9, nginx_best = 1e9;
    for (int round = 0; round < 3; ++round) {
        nginx_best =
            std::min(nginx_best, crowd([&](int i) { return http_get(nginx.port(), name(i)); }));
        peer_best = std::min(
            peer_best, crowd([&](int i) { return peer_get(server.port(), files / name(i)); }));
    }
    std::fprintf(stderr, "%d x 16 MiB: peer file server %.0f ms, nginx %.0f ms\n", downloaders,
                 peer_best * 1000, nginx_best * 1000);
    results.line("crowd_64_downloads_vs_nginx", peer_best / nginx_best);
    return 0;
}
