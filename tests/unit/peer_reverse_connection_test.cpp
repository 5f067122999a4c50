// Reverse connections at the peer file server: a downloader's server hands the connection
// whose hello names a waiting token to its transfer, once, and closes any other hello at once;
// a sharer's server connects out, says hello and serves the request that follows under the
// same rules as any connection's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "downloads/reverse_connections.h"
#include "fixtures/peer_protocol.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"
#include "peer/peer_file_server.h"
#include "wire/message.h"
#include "wire/receive.h"
#include "wire/reverse_connection.h"

using namespace zandrel;
using namespace std::chrono_literals;
using wire::Json;
namespace fs = std::filesystem;

namespace {

using test::poll_for;

// The connection ends without a byte within `within_s` (a read that times out does not).
bool closed_without_reply(net::TcpSocket& socket, double within_s) {
    socket.set_timeout(within_s);
    char byte;
    try {
        return socket.recv_some(&byte, 1) == 0;
    } catch (const net::NetError& e) {
        return e.kind() != net::ErrorKind::timeout;
    }
}

class ReverseConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(box / "share");
        state.client_port = 0;
        state.shared_folders.replace({(box / "share").string()});
        server = std::make_unique<peer::PeerFileServer>(state);
        server->set_hello_handler([this](const std::string& token, net::TcpSocket& socket) {
            return reverse.hand_over(token, socket);
        });
        server->start();
        ASSERT_TRUE(poll_for([this] { return server->bind_finished(); }));
        port = server->listening_port();
        ASSERT_GT(port, 0);
    }
    void TearDown() override { server.reset(); }

    net::TcpSocket hello(const std::string& token) {
        auto socket = net::TcpSocket::connect("127.0.0.1", port, 10);
        socket.send_all(wire::dumps(wire::make_connect_hello(token)));
        return socket;
    }

    test::Sandbox box;
    ClientState state;
    downloads::ReverseConnections reverse;
    std::unique_ptr<peer::PeerFileServer> server;
    int port = 0;
};

TEST_F(ReverseConnectionTest, TheWaitingTokenTakesItsConnectionOnce) {
    const std::string token = reverse.open_ticket();
    std::optional<downloads::ReverseConnections::Outcome> outcome;
    std::thread waiter([&] { outcome = reverse.wait_for(token, 10s); });
    auto sharer = hello(token);
    waiter.join();
    ASSERT_TRUE(outcome && outcome->socket) << "the hello's connection never arrived";
    // The transfer now holds the sharer's end: what it writes, the sharer reads.
    outcome->socket->send_all("ping");
    char got[4];
    ASSERT_EQ(sharer.recv_exact(got, 4), 4u);
    EXPECT_EQ(std::string(got, 4), "ping");

    struct Case {
        const char* what;
        std::string token;
    };
    const Case cases[] = {
        {"a used token", token},
        {"an unknown token", wire::random_connection_token()},
        {"a token of another form", "../../etc"},
    };
    for (const auto& c : cases) {
        auto stranger = hello(c.token);
        EXPECT_TRUE(closed_without_reply(stranger, 2.0)) << c.what;
    }
}

TEST_F(ReverseConnectionTest, AnExpiredOrCancelledTokenTakesNothing) {
    const std::string expired = reverse.open_ticket();
    EXPECT_FALSE(reverse.wait_for(expired, 1ms).socket);
    auto late = hello(expired);
    EXPECT_TRUE(closed_without_reply(late, 2.0));

    // A pause cancels the wait at once, long before the wait would pass.
    const std::string paused = reverse.open_ticket();
    const auto started = std::chrono::steady_clock::now();
    std::thread pauser([&] {
        std::this_thread::sleep_for(50ms);
        reverse.cancel(paused);
    });
    EXPECT_FALSE(reverse.wait_for(paused, 60s).socket);
    pauser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(ReverseConnectionTest, TheSharerConnectsOutAndServesUnderItsRules) {
    const std::string content = test::random_bytes(200'000, 7);
    const auto shared = box.write("share/film.bin", content).string();
    const auto outside = box.write("private.txt", "not shared").string();
    auto downloader = net::TcpListener::bind("127.0.0.1", 0);
    struct Case {
        const char* what;
        Json request;
        std::string reply_start;  // the sharer's reply begins with it
    };
    const Case cases[] = {
        {"a shared file", Json{{"command", "download"}, {"file_path", shared}}, "{"},
        {"a file outside the shares", Json{{"command", "download"}, {"file_path", outside}},
         R"({"error": "Access denied"})"},
    };
    for (const auto& c : cases) {
        const std::string token = wire::random_connection_token();
        server->serve_reverse("127.0.0.1", downloader.port(), token);
        std::string address;
        auto from_sharer = downloader.accept(&address);
        from_sharer.set_timeout(10);
        const auto first = wire::parse(wire::receive_complete_message(from_sharer, 10));
        EXPECT_EQ(wire::read_connect_hello(first), token) << c.what << ": " << first.dump();
        from_sharer.send_all(wire::dumps(c.request));
        if (c.reply_start == "{") {
            const auto reply = test::read_peer_reply(from_sharer);
            ASSERT_TRUE(reply) << c.what;
            EXPECT_TRUE(reply->complete && reply->body == content) << c.what;
        } else {
            EXPECT_EQ(test::read_to_end(from_sharer), c.reply_start) << c.what;
        }
    }
}

TEST_F(ReverseConnectionTest, AtMostAFewReverseConnectionsRunAtOnce) {
    // A downloader that takes the connections and never asks holds each until its time-out.
    auto downloader = net::TcpListener::bind("127.0.0.1", 0, 16);
    const std::size_t cap = peer::PeerFileServer::max_reverse_connections;
    for (std::size_t i = 0; i < cap + 2; ++i)
        server->serve_reverse("127.0.0.1", downloader.port(), wire::random_connection_token());
    std::vector<net::TcpSocket> held;
    for (std::size_t i = 0; i < cap; ++i) held.push_back(downloader.accept());
    std::thread closer([&] {
        std::this_thread::sleep_for(500ms);
        downloader.shutdown();
    });
    EXPECT_THROW(downloader.accept(), net::NetError) << "more than " << cap << " connected";
    closer.join();
}

// The hub says when to connect: one that asks without end must not have this client dial
// an address over and over, however quickly each connection ends.
TEST_F(ReverseConnectionTest, AtMostAFewReverseConnectionsStartInAMinute) {
    auto downloader = net::TcpListener::bind("127.0.0.1", 0, 16);
    const std::size_t cap = peer::PeerFileServer::max_reverse_connections_per_minute;
    for (std::size_t i = 0; i < cap + 5; ++i) {
        // Each one has ended before the next is asked for, so the bound on those running
        // never holds any back, however slowly a busy machine ends them.
        ASSERT_TRUE(test::wait_for([&] { return server->reverse_connections_running() == 0; }));
        server->serve_reverse("127.0.0.1", downloader.port(), wire::random_connection_token());
        if (i < cap) downloader.accept().close();
    }
    std::thread closer([&] {
        std::this_thread::sleep_for(500ms);
        downloader.shutdown();
    });
    EXPECT_THROW(downloader.accept(), net::NetError) << "more than " << cap << " in a minute";
    closer.join();
}

}  // namespace
