// One member floods the real zandrel-hub with searches from 60 loops at once while honest
// members search now and then, as they would by hand. Prints the honest members' median
// search time with the flood over their median alone (the goal: at most 2), and the most
// searches any peer answered within one second during the flood, over the goal of 10.
#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "net/tcp_socket.h"
#include "wire/message.h"
#include "wire/receive.h"
#include "wire/search_framing.h"

namespace {

using namespace zandrel;
using Clock = std::chrono::steady_clock;

constexpr int peers = 20;
constexpr int honest_members = 4;
constexpr int searches_each = 5;  // within the members' default rate of 5 in 10 s
// Starts at least 2.1 s apart put the fifth search 8.4 s after the first and a sixth no sooner
// than 10.5 s, so no 10 s stretch holds more than five from one member.
constexpr auto honest_pause = std::chrono::milliseconds(2100);
constexpr int flood_loops = 60;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A member's file server: answers each search_files at once with one match and notes when.
class FileServer {
  public:
    // Port 0 lets the system pick a free port, which is read back before the thread starts, so
    // port() needs no lock.
    FileServer() : listener_(net::TcpListener::bind("127.0.0.1", 0, 512)) {
        port_ = listener_.port();
        thread_ = std::thread([this] { serve(); });
    }
    ~FileServer() {
        // The flag goes up before the listener is shut down. The accept() that this ends throws
        // into the catch in serve(), the loop then sees the flag, and join() can return.
        stop_ = true;
        listener_.shutdown();
        thread_.join();
    }
    int port() const { return port_; }
    // The most answers within any one second since `from`.
    std::size_t peak_per_second(Clock::time_point from, Clock::time_point to) const {
        std::lock_guard lock(mutex_);
        // A single thread appends the times from a steady clock, so they are already in ascending
        // order, which the window below depends on.
        std::vector<Clock::time_point> t;
        for (const auto at : answered_)
            if (at >= from && at < to) t.push_back(at);
        std::size_t best = 0;
        // A window slides over the times: b takes in one answer at a time and a drops those a full
        // second or more older. For answers at 0.0, 0.4, 0.9 and 1.2 s, the last step drops 0.0
        // and counts three. Since t[b] - t[b] is zero, a never passes b.
        for (std::size_t a = 0, b = 0; b < t.size(); ++b) {
            while (t[b] - t[a] >= std::chrono::seconds(1)) ++a;
            best = std::max(best, b - a + 1);
        }
        return best;
    }

  private:
    void serve() {
        const std::string reply = wire::dumps(
            wire::Json{{"status", "success"},
                       {"files", wire::Json::array({wire::Json{{"path", "/share/probe.txt"},
                                                               {"size", 1},
                                                               {"relative_path", "probe.txt"},
                                                               {"type", "file"}}})}});
        while (!stop_) {
            // A connection that fails ends only its own turn; the loop goes on until stop_ is set.
            try {
                auto s = listener_.accept();
                if (wire::receive_complete_message(s, 5).empty()) continue;
                s.send_all(reply);
                // Reached only once the reply has been sent, so a connection that failed or
                // brought no request is not counted.
                std::lock_guard lock(mutex_);
                answered_.push_back(Clock::now());
            } catch (const std::exception&) {
            }
        }
    }

    net::TcpListener listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    // Guarded by mutex_: the serving thread appends while the main thread counts.
    std::vector<Clock::time_point> answered_;
    std::thread thread_;
};

// A registered member that reads everything the hub pushes, so its queue never fills.
struct Member {
    // Declared first, so its port is known when the constructor registers the member with the hub.
    FileServer files;
    std::unique_ptr<test::RawClient> connection;
    std::string peer_id, token;
    std::thread drain;

    Member(const test::HubProcess& hub, int index)
        : peer_id(fmt::format("{:08x}", 0xbe000000 + index)) {
        connection = std::make_unique<test::RawClient>(hub);
        // Registration reads its own reply, so the drain thread starts only after it; two readers
        // on one socket would take each other's bytes.
        token = test::registered(*connection, hub, peer_id, fmt::format("m{}", index), files.port())
                    .value("session_token", "");
        drain = std::thread([this] {
            char buffer[65536];
            try {
                while (connection->socket.recv_some(buffer, sizeof buffer) > 0) {
                }
            } catch (const std::exception&) {
            }
        });
    }
    ~Member() {
        // Ends a recv_some() that is still waiting, so the drain thread finishes before the
        // connection it reads from is freed.
        connection->socket.shutdown_both();
        drain.join();
    }
};

// One search; its time, or nothing when it failed or was refused.
std::optional<double> timed_search(const test::HubProcess& hub, const Member& m) {
    const auto started = Clock::now();
    try {
        const auto reply = test::search(hub, m.peer_id, "probe", m.token);
        if (!reply.is_object() || reply.value("status", "") != "success") return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return ms(Clock::now() - started);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // An even count takes the upper of the two middle values: of 20 times, index 10, the eleventh
    // smallest.
    return v[v.size() / 2];
}

// Each honest member searches `searches_each` times, a pause between; their times together.
std::vector<double> honest_searches(const test::HubProcess& hub,
                                    std::vector<std::unique_ptr<Member>>& honest) {
    std::mutex mutex;
    std::vector<double> times;
    std::vector<std::thread> threads;
    // With four members and a 2100 ms pause, the first searches start at 0, 525, 1050 and 1575 ms.
    for (std::size_t i = 0; i < honest.size(); ++i)
        threads.emplace_back([&, i] {
            // Spread over the pause, as people are.
            std::this_thread::sleep_for(honest_pause * static_cast<int>(i) /
                                        static_cast<int>(honest.size()));
            for (int k = 0; k < searches_each; ++k) {
                if (const auto t = timed_search(hub, *honest[i])) {
                    std::lock_guard lock(mutex);
                    times.push_back(*t);
                }
                // The pause follows the last search too, so a second run straight after this one
                // still keeps each member within its rate.
                std::this_thread::sleep_for(honest_pause);
            }
        });
    for (auto& t : threads) t.join();
    return times;
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    test::HubProcess::Options options;
    options.verbose = false;
    // All the members and their searches come from this one machine, so both limits are set far
    // above what the bench opens.
    options.extra_args = {"--max-per-address", "10000", "--max-connections", "100000"};
    test::HubProcess hub(options);

    // Held by pointer because each member's drain thread captures its address, which must stay put
    // while the vector grows.
    std::vector<std::unique_ptr<Member>> others, honest;
    for (int i = 0; i < peers; ++i) others.push_back(std::make_unique<Member>(hub, i));
    for (int i = 0; i < honest_members; ++i)
        honest.push_back(std::make_unique<Member>(hub, peers + i));
    // Indexes run on from group to group: 0 to 19 for the peers, 20 to 23 for the honest members
    // and 24 here, so no two share an id or nickname.
    Member flooder(hub, peers + honest_members);

    const auto alone = honest_searches(hub, honest);

    std::atomic<bool> flooding{true};
    std::atomic<long> served{0}, refused{0};
    std::vector<std::thread> loops;
    const auto flood_started = Clock::now();
    for (int i = 0; i < flood_loops; ++i)
        loops.emplace_back([&] {
            while (flooding) {
                try {
                    // Each loop uses the same id and token, so the hub sees one member with up to
                    // 60 searches open at once.
                    const auto reply = test::search(hub, flooder.peer_id, "probe", flooder.token);
                    ++(reply.value("status", "") == "success" ? served : refused);
                } catch (const std::exception&) {
                    ++refused;
                }
            }
        });
    const auto flooded = honest_searches(hub, honest);
    // Taken before the flag falls, so the peak is counted only over the time when the loops were
    // still told to run.
    const auto flood_ended = Clock::now();
    flooding = false;
    for (auto& t : loops) t.join();

    std::size_t peak = 0;
    for (const auto& m : others)
        peak = std::max(peak, m->files.peak_per_second(flood_started, flood_ended));
    const double flood_s = std::chrono::duration<double>(flood_ended - flood_started).count();
    std::fprintf(stderr,
                 "hub_search_flood: honest median %.1f ms alone (%zu searches), %.1f ms flooded "
                 "(%zu searches); flood %ld served, %ld refused in %.1f s; busiest peer %zu "
                 "answers in one second\n",
                 median(alone), alone.size(), median(flooded), flooded.size(), served.load(),
                 refused.load(), flood_s, peak);
    std::printf("hub_search_flood_honest_median: %.2f\n", median(flooded) / median(alone));
    // Divided by the goal of 10: a peak of 12 answers prints 1.20.
    std::printf("hub_search_flood_peer_answers_per_second: %.2f\n",
                static_cast<double>(peak) / 10.0);
    return alone.empty() || flooded.empty() ? 1 : 0;
}
