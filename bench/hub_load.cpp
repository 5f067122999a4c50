// Load on the real zandrel-hub: N members on Asio event loops of this process, all
// connecting at once to a hub just started, then keeping alive, refreshing their user lists
// and answering searches at once from one file server. For 1,000, 5,000 and 10,000 members it
// prints the time to register all, the p99 time for a chat line to reach the last member, one
// search fanned out to every peer, the hub's memory per member and its idle CPU (members
// refreshing as the base protocol's client does, then as our client does), then each
// figure as a ratio to its limit and the growth per 10 times more members.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef ZANDREL_HUB_PATH
#error "the load bench needs the zandrel-hub target"
#endif

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
const std::string key = "0123456789abcdef0123456789abcdef";
constexpr int chat_probes = 30;
constexpr auto keepalive_period = std::chrono::seconds(30);
constexpr auto refresh_period = std::chrono::seconds(10);
constexpr auto idle_window = std::chrono::seconds(12);

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// On standard error with the monotonic clock's reading, so that a profile of the hub taken
// with that clock can be cut into the phases.
void phase(const char* name) {
    std::fprintf(stderr, "hub_load phase %s at %.3f\n", name,
                 seconds(Clock::now().time_since_epoch()));
}

void raise_descriptor_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Root in the bench's own namespace may raise the hard limit too.
    rlimit wanted{1u << 20, 1u << 20};
    if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The hub as a child process whose log is read for its port, then discarded.
class Hub {
  public:
    Hub() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(fds[1], STDOUT_FILENO);
            std::vector<std::string> args = {ZANDREL_HUB_PATH,
                                             "--host",
                                             "127.0.0.1",
                                             "--port",
                                             "0",
                                             "--security-key",
                                             key,
                                             "--max-connections",
                                             "100000",
                                             "--max-per-address",
                                             "100000",
                                             "--idle-timeout",
                                             "600"};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
        std::string text;
        const std::string marker = "Hub listening on 127.0.0.1:";
        char c;
        while (::read(out_, &c, 1) == 1) {
            text.push_back(c);
            if (c == '\n') {
                if (auto at = text.find(marker); at != std::string::npos) {
                    port_ = std::stoi(text.substr(at + marker.size()));
                    break;
                }
                text.clear();
            }
        }
        if (port_ == 0) throw std::runtime_error("zandrel-hub did not start");
        // The log keeps flowing; drain it so the hub never blocks on it.
        drain_ = std::thread([fd = out_] {
            char buffer[65536];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        });
    }
    ~Hub() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        drain_.join();
        ::close(out_);
    }
    int port() const { return port_; }

    std::size_t rss_bytes() const {
        std::ifstream in(fmt::format("/proc/{}/status", pid_));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
        return 0;
    }
    // User and system time so far, in seconds.
    double cpu_seconds() const {
        std::ifstream in(fmt::format("/proc/{}/stat", pid_));
        std::string all((std::istreambuf_iterator<char>(in)), {});
        std::istringstream fields(all.substr(all.rfind(')') + 2));
        std::string f;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; fields >> f; ++i) {
            if (i == 14) utime = std::stoul(f);
            if (i == 15) {
                stime = std::stoul(f);
                break;
            }
        }
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

  private:
    int pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::thread drain_;
};

struct Shared {
    std::atomic<int> registered{0};
    std::atomic<int> failed{0};
    std::atomic<int> probe{-1};            // the chat probe under way
    std::atomic<int> probe_seen{0};        // members that have it
    std::atomic<long long> probe_last{0};  // when the last of them got it (steady ticks)
    std::atomic<bool> idle{false};         // keepalives and refreshes run
    // Refreshes name the list held, as our client does with our hub; else as the base
    // protocol's client does.
    std::atomic<bool> name_list_held{false};
    std::atomic<bool> stop{false};
};

// One fake member: registers, then reads everything the hub pushes, watching for probes.
class Member : public std::enable_shared_from_this<Member> {
  public:
    Member(asio::io_context& io, Shared& shared, int index, int hub_port, int file_port)
        : socket_(io), shared_(shared), index_(index), hub_port_(hub_port), file_port_(file_port) {}

    std::string peer_id() const { return fmt::format("{:08x}", index_); }
    void start() {
        asio::co_spawn(socket_.get_executor(), run(shared_from_this()), asio::detached);
    }
    void send(std::string bytes) {
        asio::post(socket_.get_executor(), [self = shared_from_this(), b = std::move(bytes)] {
            self->outbox_.push_back(std::move(b));
            if (self->outbox_.size() == 1) self->write_next();
        });
    }

  private:
    static asio::awaitable<void> run(std::shared_ptr<Member> self) { co_await self->live(); }

    asio::awaitable<void> live() {
        std::error_code error;
        co_await socket_.async_connect(
            {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(hub_port_)},
            asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            ++shared_.failed;
            co_return;
        }
        send(fmt::format(R"({{"command": "register", "peer_id": "{}", "nickname": "m{}", )"
                         R"("port": {}, "external_ip": "127.0.0.1", "folders": ["/share"], )"
                         R"("security_key": "{}"}})",
                         peer_id(), index_, file_port_, key));
        socket_.non_blocking(true);
        asio::co_spawn(socket_.get_executor(), chores(shared_from_this()), asio::detached);
        // A small buffer of its own for the wait, one large buffer per thread for the rest:
        // a read that waits costs no change of the epoll set, unlike a wait for readiness.
        thread_local std::vector<char> buffer(1 << 16);
        for (;;) {
            std::size_t n = co_await socket_.async_read_some(
                asio::buffer(first_), asio::redirect_error(asio::use_awaitable, error));
            if (error || n == 0 || !take({first_.data(), n})) break;
            bool open = true;
            while (open && n == first_.size()) {
                n = socket_.read_some(asio::buffer(buffer), error);
                if (error == asio::error::would_block) break;
                open = !error && n > 0 && take({buffer.data(), n});
            }
            if (!open) break;
        }
        if (!registered_) ++shared_.failed;
    }

    // Looks for the registration reply and the chat probe under way; false to hang up.
    bool take(std::string_view chunk) {
        const std::size_t n = chunk.size();
        if (!registered_) {
            if (chunk.find("Registered as") != std::string_view::npos) {
                registered_ = true;
                ++shared_.registered;
            } else if (chunk.find("\"error\"") != std::string_view::npos) {
                return false;
            }
        }
        const int probe = shared_.probe;
        if (probe >= 0) {
            const std::string marker = fmt::format("probe-{}-", probe);
            // In this read, or across the end of the last one.
            const std::string joined =
                tail_ + std::string(chunk.substr(0, std::min<std::size_t>(n, 64)));
            const auto across = joined.find(marker);
            if (chunk.find(marker) != std::string_view::npos ||
                (across != std::string::npos && across < tail_.size() &&
                 across + marker.size() > tail_.size())) {
                ++shared_.probe_seen;
                shared_.probe_last = Clock::now().time_since_epoch().count();
            }
        }
        tail_.append(chunk.substr(n > tail_bytes ? n - tail_bytes : 0));
        tail_.erase(0, tail_.size() > tail_bytes ? tail_.size() - tail_bytes : 0);
        // A list's version is its last member, so it ends the bytes read.
        if (const auto at = tail_.rfind(version_key); at != std::string::npos) {
            const auto from = at + version_key.size();
            if (const auto end = tail_.find('"', from); end != std::string::npos)
                list_version_ = tail_.substr(from, end - from);
        }
        return true;
    }

    // Keepalives and user-list refreshes at their own phase, like real clients.
    static asio::awaitable<void> chores(std::shared_ptr<Member> self) {
        asio::steady_timer timer(self->socket_.get_executor());
        const auto phase = std::chrono::milliseconds(self->index_ % 10000);
        auto next_keepalive = Clock::now() + keepalive_period * (self->index_ % 30) / 30 + phase;
        auto next_refresh = Clock::now() + phase;
        while (!self->shared_.stop) {
            timer.expires_after(std::chrono::seconds(1));
            std::error_code error;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
            if (!self->shared_.idle) continue;
            const auto now = Clock::now();
            if (now >= next_keepalive) {
                self->send(
                    fmt::format(R"({{"command": "keepalive", "peer_id": "{}"}})", self->peer_id()));
                next_keepalive = now + keepalive_period;
            }
            if (now >= next_refresh) {
                self->send(
                    self->shared_.name_list_held
                        ? fmt::format(R"({{"command": "get_user_list", "list_version": "{}"}})",
                                      self->list_version_)
                        : std::string(R"({"command": "get_user_list"})"));
                next_refresh = now + refresh_period;
            }
        }
    }

    void write_next() {
        asio::async_write(socket_, asio::buffer(outbox_.front()),
                          [self = shared_from_this()](std::error_code error, std::size_t) {
                              self->outbox_.pop_front();
                              if (!error && !self->outbox_.empty()) self->write_next();
                          });
    }

    tcp::socket socket_;
    Shared& shared_;
    int index_;
    int hub_port_;
    int file_port_;
    std::deque<std::string> outbox_;
    std::array<char, 1024> first_{};
    static constexpr std::size_t tail_bytes = 128;
    static constexpr std::string_view version_key = R"("list_version": ")";
    std::string tail_;  // the last bytes read
    std::string list_version_;
    bool registered_ = false;
};

// Every member's file server: answers each `search_files` at once with one match.
asio::awaitable<void> file_server(tcp::acceptor& acceptor, std::atomic<int>& asked) {
    const std::string reply =
        R"({"status": "success", "files": [{"path": "/share/probe.txt", "size": 1, )"
        R"("relative_path": "probe.txt", "type": "file"}]})";
    for (;;) {
        std::error_code error;
        auto socket =
            co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            if (error == asio::error::operation_aborted) co_return;
            continue;
        }
        asio::co_spawn(
            socket.get_executor(),
            [s = std::move(socket), &reply, &asked]() mutable -> asio::awaitable<void> {
                char buffer[1024];
                std::error_code e;
                co_await s.async_read_some(asio::buffer(buffer),
                                           asio::redirect_error(asio::use_awaitable, e));
                ++asked;
                co_await asio::async_write(s, asio::buffer(reply),
                                           asio::redirect_error(asio::use_awaitable, e));
            },
            asio::detached);
    }
}

struct Figures {
    int members = 0;
    int registered = 0;
    double register_s = 0;
    double chat_p99_ms = 0;
    double search_s = 0;
    int search_peers = 0;
    double rss_kib_per_member = 0;
    double idle_cpu_percent = 0;       // members refresh as the base protocol's client
    double idle_cpu_ours_percent = 0;  // members refresh as our client does with our hub
};

template <typename Predicate>
bool wait_until(Predicate done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// One search from member 0 on its own connection; returns the seconds it took and the peers
// in the reply.
std::pair<double, int> search_once(int hub_port) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(hub_port)});
    const auto started = Clock::now();
    asio::write(s, asio::buffer(std::string(
                       R"({"command": "search", "query": "probe", "peer_id": "00000000"})")));
    unsigned char prefix[4];
    asio::read(s, asio::buffer(prefix));
    const std::size_t length = (std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
                               (std::size_t{prefix[2]} << 8) | prefix[3];
    std::string body(length, '\0');
    asio::read(s, asio::buffer(body));
    const double took = seconds(Clock::now() - started);
    int peers = 0;
    for (std::size_t at = body.find("\"address\""); at != std::string::npos;
         at = body.find("\"address\"", at + 1))
        ++peers;
    return {took, peers};
}

// Event loops of one thread each: the members are spread over them, and nothing inside a
// loop takes a lock, so the generator is not what the figures measure.
class Loops {
  public:
    explicit Loops(int count) {
        for (int i = 0; i < count; ++i) {
            auto& io = *contexts_.emplace_back(std::make_unique<asio::io_context>(1));
            work_.push_back(asio::make_work_guard(io));
            threads_.emplace_back([&io] { io.run(); });
        }
    }
    ~Loops() { stop(); }
    void stop() {
        work_.clear();
        for (auto& io : contexts_) io->stop();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }
    std::size_t size() const { return contexts_.size(); }
    asio::io_context& operator[](std::size_t i) { return *contexts_[i % contexts_.size()]; }

  private:
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

// One listening socket per loop on the same port; the kernel spreads the connections.
std::vector<std::unique_ptr<tcp::acceptor>> file_servers(Loops& loops, std::atomic<int>& asked) {
    using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    unsigned short port = 0;
    for (std::size_t i = 0; i < loops.size(); ++i) {
        auto& a = *acceptors.emplace_back(std::make_unique<tcp::acceptor>(loops[i]));
        a.open(tcp::v4());
        a.set_option(reuse_port(true));
        a.bind({asio::ip::make_address("127.0.0.1"), port});
        a.listen(asio::socket_base::max_listen_connections);
        port = a.local_endpoint().port();
        asio::co_spawn(loops[i], file_server(a, asked), asio::detached);
    }
    return acceptors;
}

Figures run(int members) {
    Figures f;
    f.members = members;
    Loops loops(8);
    std::atomic<int> asked{0};
    auto acceptors = file_servers(loops, asked);
    const int file_port = acceptors.front()->local_endpoint().port();

    {
        Hub hub;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::size_t empty_rss = hub.rss_bytes();
        Shared shared;
        std::vector<std::shared_ptr<Member>> all;
        // Neighbours share a loop: members that the hub serves together then wake one loop
        // rather than every loop at once, as separate client processes would not contend.
        for (int i = 0; i < members; ++i)
            all.push_back(
                std::make_shared<Member>(loops[static_cast<std::size_t>(i) * loops.size() /
                                               static_cast<std::size_t>(members)],
                                         shared, i, hub.port(), file_port));
        // Everyone at once, against a hub that has just started.
        phase("register");
        const auto started = Clock::now();
        for (auto& m : all) m->start();
        wait_until([&] { return shared.registered + shared.failed >= members; },
                   std::chrono::seconds(120));
        f.register_s = seconds(Clock::now() - started);
        f.registered = shared.registered;
        // Let the last join bursts settle before timing the room.
        std::this_thread::sleep_for(std::chrono::seconds(2));

        phase("chat");
        std::vector<double> times;
        for (int k = 0; k < chat_probes; ++k) {
            shared.probe_seen = 0;
            shared.probe = k;
            const auto sent = Clock::now();
            all[static_cast<std::size_t>(k % members)]->send(fmt::format(
                R"({{"command": "send_chat", "peer_id": "{}", "nickname": "m", "message": "probe-{}-"}})",
                all[static_cast<std::size_t>(k % members)]->peer_id(), k));
            wait_until([&] { return shared.probe_seen >= f.registered; }, std::chrono::seconds(10));
            times.push_back(
                seconds(Clock::time_point(Clock::duration(shared.probe_last.load())) - sent) * 1e3);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::sort(times.begin(), times.end());
        std::fprintf(stderr, "hub_load chat times (ms):");
        for (const double t : times) std::fprintf(stderr, " %.0f", t);
        std::fprintf(stderr, "\n");
        f.chat_p99_ms =
            times[static_cast<std::size_t>(0.99 * static_cast<double>(times.size() - 1))];
        shared.probe = -1;

        phase("search");
        std::tie(f.search_s, f.search_peers) = search_once(hub.port());
        phase("idle");

        const auto idle_cpu = [&] {
            const double cpu_before = hub.cpu_seconds();
            const auto idle_start = Clock::now();
            std::this_thread::sleep_for(idle_window);
            return 100.0 * (hub.cpu_seconds() - cpu_before) / seconds(Clock::now() - idle_start);
        };
        shared.idle = true;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        f.idle_cpu_percent = idle_cpu();
        f.rss_kib_per_member =
            static_cast<double>(hub.rss_bytes() - std::min(hub.rss_bytes(), empty_rss)) / 1024.0 /
            members;
        phase("idle_our_client");
        // Every member's first such refresh still fetches the list it then holds.
        shared.name_list_held = true;
        std::this_thread::sleep_for(refresh_period + std::chrono::seconds(2));
        f.idle_cpu_ours_percent = idle_cpu();
        phase("end");
        shared.stop = true;
        all.clear();
    }
    loops.stop();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    // Sizes may be given on the command line; the figures asked for are at these three.
    std::vector<int> sizes = {1000, 5000, 10000};
    if (argc > 1) sizes.assign(1, std::atoi(argv[1]));
    std::vector<Figures> results;
    for (const int n : sizes) {
        try {
            results.push_back(run(n));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "hub load at %d members failed: %s\n", n, e.what());
            return 1;
        }
        const auto& f = results.back();
        std::printf(
            "hub_load members=%d registered=%d register_all=%.2fs chat_p99=%.1fms "
            "search=%.3fs (%d peers) rss=%.1fKiB/member idle_cpu=%.1f%% "
            "idle_cpu_our_client=%.1f%%\n",
            f.members, f.registered, f.register_s, f.chat_p99_ms, f.search_s, f.search_peers,
            f.rss_kib_per_member, f.idle_cpu_percent, f.idle_cpu_ours_percent);
        std::fflush(stdout);
    }
    const auto& big = results.back();
    // Each figure at 10,000 members as a share of its limit: below 1 meets it.
    std::printf("hub_register_all_10000: %.2f\n", big.register_s / 20.0);
    std::printf("hub_chat_p99_10000: %.2f\n", big.chat_p99_ms / 100.0);
    std::printf("hub_search_10000: %.2f\n", big.search_s / 1.5);
    std::printf("hub_rss_per_member_10000: %.2f\n", big.rss_kib_per_member / 30.0);
    std::printf("hub_idle_cpu_10000: %.2f\n", big.idle_cpu_percent / 10.0);
    std::printf("hub_idle_cpu_our_client_10000: %.2f\n", big.idle_cpu_ours_percent / 10.0);
    const auto& small = results.front();
    std::printf(
        "hub_growth_per_10x: register_all %.1fx, chat_p99 %.1fx, search %.1fx, "
        "rss_per_member %.1fx, idle_cpu %.1fx, idle_cpu_our_client %.1fx\n",
        big.register_s / small.register_s, big.chat_p99_ms / small.chat_p99_ms,
        big.search_s / small.search_s, big.rss_kib_per_member / small.rss_kib_per_member,
        big.idle_cpu_percent / small.idle_cpu_percent,
        big.idle_cpu_ours_percent / small.idle_cpu_ours_percent);
    return big.registered == big.members ? 0 : 1;
}
