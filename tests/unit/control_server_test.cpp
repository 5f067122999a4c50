// The control socket is bounded in time and number: a connection that keeps it waiting (no
// request line, a request that never ends, a reply left unread) is closed after the idle
// time-out, and at most 16 are open at once. A new one past that takes the place of the one
// that waited longest, so an honest command is answered while others hold connections open;
// when all 16 are being answered, a new one is closed at once.
#include "app/client/control_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/client/control_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using wire::Json;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "control_server_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// One connection to the socket, made the way any local program can.
class RawConnection {
  public:
    explicit RawConnection(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    void send(const std::string& bytes) const {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The server has closed its end; what it wrote before may still be unread.
    bool closed_by_server() const {
        pollfd p{fd_, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
    }
    std::string read_all() const {
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }

  private:
    int fd_;
    bool connected_ = false;
};

std::vector<std::unique_ptr<RawConnection>> open_connections(const std::string& path, int n) {
    std::vector<std::unique_ptr<RawConnection>> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(std::make_unique<RawConnection>(path));
        EXPECT_TRUE(out.back()->connected());
    }
    return out;
}

class ControlServerTest : public ::testing::Test {
  protected:
    ControlServerTest() { app(); }

    void start(ControlLimits limits = {}) {
        std::map<std::string, ControlServer::Handler> handlers{
            {"echo",
             [](const std::vector<std::string>& arguments, const ControlServer::Reply& reply) {
                 reply(ControlServer::success(arguments));
             }},
            // A reply larger than the socket's buffers, which a reader must take.
            {"big",
             [](const std::vector<std::string>&, const ControlServer::Reply& reply) {
                 reply(ControlServer::success(std::string(8u << 20, 'x')));
             }},
            // Answered only when the test says so, as a search is when it ends.
            {"hold", [this](const std::vector<std::string>&, const ControlServer::Reply& reply) {
                 held.push_back(reply);
             }}};
        server = std::make_unique<ControlServer>(socket_path(), std::move(handlers), limits);
        ASSERT_TRUE(server->listen());
    }
    std::string socket_path() const { return (box / control_socket_name).string(); }

    // An honest command through the client's own request, answered while this thread serves
    // the server's events.
    std::optional<Json> honest_echo(const std::string& word) {
        auto run = std::async(std::launch::async, [this, word] {
            return control_request(box.str(), "echo", {word}, 10'000, nullptr);
        });
        test::wait_for([&] { return run.wait_for(0s) == std::future_status::ready; }, 15s);
        return run.get();
    }

    test::Sandbox box;
    std::vector<ControlServer::Reply> held;
    std::unique_ptr<ControlServer> server;
};

TEST_F(ControlServerTest, PastSixteenTheLongestWaitingMakesRoomForAnHonestCommand) {
    start();  // the defaults: 30 s, 16 connections
    const auto idle = open_connections(socket_path(), 20);
    // The four that came first gave their places to the last four.
    ASSERT_TRUE(test::wait_for([&] {
        int closed = 0;
        for (const auto& c : idle) closed += c->closed_by_server();
        return closed == 4;
    }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(idle[i]->closed_by_server(), i < 4) << i;

    const auto reply = honest_echo("hello");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["result"], Json::array({"hello"}));
    // The honest command took the place of the next in line; the rest wait within the
    // default time-out.
    EXPECT_TRUE(test::wait_for([&] { return idle[4]->closed_by_server(); }));
    for (int i = 5; i < 20; ++i) EXPECT_FALSE(idle[i]->closed_by_server()) << i;
}

TEST_F(ControlServerTest, WhenSixteenAreBeingAnsweredANewOneIsClosedAtOnce) {
    start();
    const auto busy = open_connections(socket_path(), 16);
    for (const auto& c : busy)
        c->send(R"({"command": "hold", "arguments": []})"
                "\n");
    ASSERT_TRUE(test::wait_for([&] { return held.size() == 16; }));

    const RawConnection late(socket_path());
    ASSERT_TRUE(test::wait_for([&] { return late.closed_by_server(); }));
    EXPECT_EQ(late.read_all(), "");

    // Those being answered are answered still.
    for (const auto& reply : held) reply(ControlServer::success("done"));
    for (const auto& c : busy) {
        ASSERT_TRUE(test::wait_for([&] { return c->closed_by_server(); }));
        EXPECT_EQ(c->read_all(), "{\"ok\": true, \"result\": \"done\"}\n");
    }
}

TEST_F(ControlServerTest, AConnectionThatKeepsItWaitingIsClosedAfterTheIdleTimeOut) {
    start({.idle_timeout = 300ms, .max_connections = 16});
    const RawConnection silent(socket_path());
    const RawConnection unfinished(socket_path());
    unfinished.send(R"({"command": "ec)");
    const RawConnection not_reading(socket_path());
    not_reading.send(R"({"command": "big", "arguments": []})"
                     "\n");

    EXPECT_TRUE(test::wait_for([&] { return silent.closed_by_server(); }));
    EXPECT_TRUE(test::wait_for([&] { return unfinished.closed_by_server(); }));
    EXPECT_TRUE(test::wait_for([&] { return not_reading.closed_by_server(); }));
    // A command that is asked and read at once is not cut short.
    const auto reply = honest_echo("still");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["result"], Json::array({"still"}));
}

}  // namespace
}  // namespace zandrel
