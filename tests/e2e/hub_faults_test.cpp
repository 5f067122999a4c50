// The real hub short of tasks, of descriptors and of patience: it keeps serving the members it
// can, refuses the rest at once, and gives back what members that never read made it hold.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sanitizers.h"
#include "fixtures/wait_for.h"
#include "wire/receive.h"
#include "wire/server_messages.h"

using namespace zandrel;
using namespace std::chrono_literals;
using test::RawClient;
using wire::Json;

namespace {

// This process holds a socket per member.
void raise_own_descriptor_limit() {
    // Lifts the soft limit to the hard one, which needs no privilege. It applies to the whole
    // process and so stays raised for tests that run later in it.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A file server that plays every peer: answers each `search_files` with one match.
class AnsweringPeers {
  public:
    // Every member registers this one port, so a search of 1000 members brings 999 connections to
    // a single listener. They are answered one after another by one thread, and the long backlog
    // lets them queue up meanwhile.
    AnsweringPeers() : listener_(net::TcpListener::bind("127.0.0.1", 0, 512)) {
        thread_ = std::thread([this] {
            const std::string answer =
                wire::dumps(Json{{"status", "success"},
                                 {"files", Json::array({Json{{"path", "/s/a.txt"},
                                                             {"size", 1},
                                                             {"relative_path", "a.txt"},
                                                             {"type", "file"}}})}});
            for (;;) {
                try {
                    auto s = listener_.accept();
                    wire::receive_complete_message(s, 5);
                    s.send_all(answer);
                } catch (const net::NetError& e) {
                    // This is the way out of the loop once the listener is shut down. Other
                    // network errors cost only the current connection, and the loop accepts the
                    // next one.
                    if (e.kind() == net::ErrorKind::closed) return;
                }
            }
        });
    }
    ~AnsweringPeers() {
        // Shutdown must come before the join: the thread normally sits in accept() and would never
        // return without it.
        listener_.shutdown();
        thread_.join();
    }
    int port() const { return listener_.port(); }

  private:
    net::TcpListener listener_;
    std::thread thread_;
};

// Registers `count` members named m0, m1, ...; returns those the hub accepted.
std::vector<std::unique_ptr<RawClient>> register_members(const test::HubProcess& hub, int count,
                                                         int port, int* refused = nullptr) {
    std::vector<std::unique_ptr<RawClient>> members;
    for (int i = 0; i < count; ++i) {
        auto c = std::make_unique<RawClient>(hub);
        // The id is the index as eight hex digits, so member 10 is "0000000a" with the name "m10".
        // The helpers below rely on the first being "00000000" and "m0".
        c->send(test::register_message(hub, fmt::format("{:08x}", i), fmt::format("m{}", i), port));
        const std::string text = wire::receive_complete_message(c->socket, 10);
        // Members register one at a time, each waiting for its reply. An empty reply counts as a
        // refusal, just like a status other than "success", and the refused connection is dropped
        // at the end of its round.
        const auto reply = text.empty() ? std::nullopt : wire::decode_message(text);
        if (reply && reply->value("status", "") == "success")
            members.push_back(std::move(c));
        else if (refused)
            ++*refused;
    }
    return members;
}

// The first member's chat line reaches the last one.
void expect_chat_served(std::vector<std::unique_ptr<RawClient>>& members) {
    // A failed ASSERT leaves only this helper, not the test that called it. The sender is written
    // out as m0, so the first registration must have been accepted.
    ASSERT_GE(members.size(), 2u);
    members.front()->send(wire::make_send_chat("00000000", "m0", "still here"));
    EXPECT_EQ(members.back()->next("chat_message", 10)["message"], "still here");
}

// A search from the first member reaches every other.
void expect_search_served(const test::HubProcess& hub, std::size_t members) {
    auto s = net::TcpSocket::connect(hub.host(), hub.port(), 5);
    s.set_timeout(30);
    s.send_all(wire::dumps(Json{{"command", "search"}, {"query", "a"}, {"peer_id", "00000000"}}));
    const Json reply = test::read_search_reply(s);
    ASSERT_TRUE(reply.is_object());
    // The searcher is not asked for its own files and each other member answers with one match, so
    // 1000 members give 999 results.
    EXPECT_EQ(reply["results"].size(), members - 1);
}

// A pids cgroup (v1) of its own, removed afterwards.
struct PidsCgroup {
    std::string dir = fmt::format("/sys/fs/cgroup/pids/zandrel-hub-test-{}", ::getpid());
    // Set up after `dir`, which it uses, as members are initialised in the order they are
    // declared. It is false where the folder cannot be made, and then nothing is removed either.
    bool made = ::mkdir(dir.c_str(), 0755) == 0;
    ~PidsCgroup() {
        if (made) ::rmdir(dir.c_str());
    }
    bool limit(int tasks) const {
        std::ofstream out(dir + "/pids.max");
        out << tasks;
        // The number is only buffered until the flush, so a refusal by the kernel shows up here.
        return static_cast<bool>(out.flush());
    }
};

}  // namespace

TEST(HubFaults, AThousandMembersInA64TaskCgroup) {
    // Declared before the hub so that it is destroyed after it: a cgroup folder cannot be removed
    // while a process is still in it.
    const PidsCgroup cgroup;
    if (!cgroup.made || !cgroup.limit(64)) GTEST_SKIP() << "no pids cgroup to make here";
    raise_own_descriptor_limit();
    AnsweringPeers peers;
    test::HubProcess::Options options;
    options.verbose = false;
    options.cgroup_procs = cgroup.dir + "/cgroup.procs";
    // All members connect from the same address, so the cap per address must lie above their
    // number.
    options.extra_args = {"--max-per-address", "5000"};
    test::HubProcess hub(options);
    auto members = register_members(hub, 1000, peers.port());
    EXPECT_EQ(members.size(), 1000u);
    expect_chat_served(members);
    expect_search_served(hub, members.size());
    // No thread per member or per peer: the pool started with the hub is all there is.
    EXPECT_LE(hub.threads(), 9);
    EXPECT_TRUE(hub.running());
}

TEST(HubFaults, PastTheDescriptorLimitNewcomersAreRefusedWithoutABusyLoop) {
    raise_own_descriptor_limit();
    test::HubProcess::Options options;
    options.verbose = false;
    options.max_descriptors = 256;
    options.extra_args = {"--max-per-address", "5000"};
    test::HubProcess hub(options);
    int refused = 0;
    const auto started = std::chrono::steady_clock::now();
    // Some 150 past the limit: each refusal takes the hub's pause of 10 ms.
    auto members = register_members(hub, 400, 40001, &refused);
    EXPECT_GT(members.size(), 200u);
    EXPECT_LT(members.size(), 256u);
    EXPECT_EQ(members.size() + static_cast<std::size_t>(refused), 400u);

    // Connections that wait at the limit cost the hub no CPU and one log line a second.
    std::vector<net::TcpSocket> waiting;
    for (int i = 0; i < 20; ++i)
        waiting.push_back(net::TcpSocket::connect(hub.host(), hub.port(), 5));
    const double cpu_before = hub.cpu_seconds();
    std::this_thread::sleep_for(2s);
    EXPECT_LT(hub.cpu_seconds() - cpu_before, 0.3);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LE(static_cast<double>(hub.lines_with("Too many open files").size()), elapsed + 2);
    for (auto& w : waiting) EXPECT_TRUE(test::closed_by_hub(w, 5));
    expect_chat_served(members);
}

TEST(HubFaults, MembersThatNeverReadCostBoundedMemoryGivenBackWhenDropped) {
    test::HubProcess::Options options;
    options.verbose = false;
    // One member streams lines by the thousand.
    options.extra_args = {"--max-per-address", "5000", "--chat-burst", "100000"};
    test::HubProcess hub(options);
    RawClient alice(hub), talker(hub);
    test::registered(alice, hub, "aaaa0001", "alice");
    test::registered(talker, hub, "7a1c0001", "talker");
    std::vector<std::unique_ptr<RawClient>> sleepers;
    for (int i = 0; i < 100; ++i) {
        sleepers.push_back(std::make_unique<RawClient>(hub));
        const int small = 4096;
        ::setsockopt(sleepers.back()->socket.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        test::registered(*sleepers.back(), hub, fmt::format("5ee9{:04}", i), fmt::format("s{}", i));
    }
    const std::size_t before = hub.rss_bytes();
    std::atomic<std::size_t> peak{before};
    std::atomic<bool> flooding{true};
    std::thread watch([&] {
        while (flooding) {
            peak = std::max(peak.load(), hub.rss_bytes());
            std::this_thread::sleep_for(20ms);
        }
    });
    std::thread drain([&] {
        char buffer[65536];
        try {
            while (talker.socket.recv_some(buffer, sizeof buffer) > 0) {
            }
        } catch (const std::exception&) {
        }
    });
    const int count = 4000;
    std::atomic<int> seen{0};
    std::thread listen([&] {
        while (seen < count && alice.next("chat_message", 10).is_object()) ++seen;
    });
    const std::string line(4000, 'z');
    talker.socket.set_timeout(30);
    for (int i = 0; i < count; ++i) {
        // Never more than alice's queue holds in flight, however slowly this process reads.
        test::wait_for([&] { return i - seen < 500; }, 20s);
        talker.send(wire::make_send_chat("7a1c0001", "talker", line));
    }
    listen.join();
    EXPECT_EQ(seen, count);
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(hub.wait_for_line(fmt::format("s{} (5ee9{:04}) left", i, i), 25s)) << i;
    flooding = false;
    watch.join();
    if (!test::memory_is_sanitized) {
        // 16 MB went to 100 members that never read: far less than 100 copies is held.
        EXPECT_LT(peak - before, std::size_t{200} << 20);
        EXPECT_TRUE(
            test::wait_for([&] { return hub.rss_bytes() < before + (std::size_t{16} << 20); }, 30s))
            << "before " << before << ", peak " << peak << ", now " << hub.rss_bytes();
    }
    talker.socket.shutdown_both();
    drain.join();
}

TEST(HubFaults, TwoThousandHalfOpenRegistrationsAreDroppedAndOthersServed) {
    raise_own_descriptor_limit();
    test::HubProcess::Options options;
    options.verbose = false;
    // Long enough to hold them all while the members below are served.
    options.extra_args = {"--register-timeout", "3"};
    test::HubProcess hub(options);
    // 50 from each of 40 addresses: under the per-address cap, so the hub holds them all.
    std::vector<net::TcpSocket> slow;
    for (int a = 0; a < 40; ++a)
        for (int i = 0; i < 50; ++i) {
            slow.push_back(test::connect_from(fmt::format("127.0.0.{}", 10 + a), hub.port()));
            slow.back().send_all(R"({"command": "register", "peer_id": ")");
        }
    RawClient alice(hub), bob(hub);
    ASSERT_EQ(test::registered(alice, hub, "aaaa0001", "alice")["status"], "success");
    ASSERT_EQ(test::registered(bob, hub, "bbbb0002", "bob")["status"], "success");
    bob.send(wire::make_send_chat("bbbb0002", "bob", "served"));
    EXPECT_EQ(alice.next("chat_message")["message"], "served");

    std::vector<pollfd> fds;
    for (auto& s : slow) fds.push_back({s.fd(), POLLIN, 0});
    // Still held while the members were served.
    EXPECT_EQ(::poll(fds.data(), fds.size(), 0), 0);
    // Each is closed once its time to register is over.
    std::size_t closed = 0;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (closed < fds.size() && std::chrono::steady_clock::now() < deadline) {
        ::poll(fds.data(), fds.size(), 500);
        for (auto& p : fds)
            if (p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
                char byte;
                if (::recv(p.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                    ++closed;
                    p.fd = -p.fd - 1;
                }
            }
    }
    EXPECT_EQ(closed, slow.size());
    alice.send(wire::make_get_user_list());
    EXPECT_EQ(alice.next("user_list")["users"].size(), 2u);
}
