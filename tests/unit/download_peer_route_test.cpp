// The route of a transfer's connection: direct unless the hub marks the sharer unreachable;
// then a reverse connection asked for through the server when this client is reachable, or,
// when neither is, the one line that says so after a direct try. A pause ends the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "downloads/file_fetch.h"
#include "downloads/peer_reply.h"
#include "downloads/peer_route.h"
#include "fixtures/private_network.h"
#include "net/tcp_socket.h"
#include "wire/reverse_connection.h"

using namespace zandrel;
using namespace zandrel::downloads;
using namespace std::chrono_literals;
using wire::Json;

namespace {

constexpr DownloadId download{7};

class PeerRouteTest : public ::testing::Test {
  protected:
    PeerRouteTest() {
        route.set_peer_ids({{"Sharer", "5a5a5a5a"}, {"Other", "6b6b6b6b"}});
        route.set_unreachable_peers({"5a5a5a5a"});
    }
    PeerRouteHooks hooks() {
        return {[this] { return self_reachable; }, [] { return 40001; },
                [this](const Json& m) {
                    std::lock_guard lock(mutex);
                    sent.push_back(m);
                }};
    }
    std::optional<Json> last_sent() {
        std::lock_guard lock(mutex);
        if (sent.empty()) return std::nullopt;
        return sent.back();
    }
    std::optional<Json> wait_for_request() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!last_sent() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        return last_sent();
    }
    // The transfer's thread: the route's socket, or the failure's text.
    std::thread open_in_background(std::optional<net::TcpSocket>& got, std::string& error) {
        return std::thread([this, &got, &error] {
            try {
                got = open("Sharer", closed);
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
    }
    net::TcpSocket open(const std::string& nickname, int port) {
        return route.open({{"127.0.0.1", port}, nickname, download}, sockets,
                          [this](const std::string& text) { statuses.push_back(text); });
    }

    std::optional<bool> self_reachable = true;
    ReverseConnections reverse;
    PeerRoute route{reverse, hooks()};
    TransferSockets sockets;
    std::mutex mutex;
    std::vector<Json> sent;
    std::vector<std::string> statuses;
    net::TcpListener listening = net::TcpListener::bind("127.0.0.1", 0);
    int closed = net::TcpListener::bind("127.0.0.1", 0).port();
};

TEST_F(PeerRouteTest, OnlyAnUnreachableSharerIsAskedAndOnlyByAReachableClient) {
    struct Case {
        const char* what;
        std::string nickname;
        std::optional<bool> self_reachable;
        int port;
        const char* error;  // nothing: connected directly
    };
    const std::string neither = "Neither you nor Sharer can accept connections";
    const Case cases[] = {
        {"a reachable sharer", "Other", true, listening.port(), nullptr},
        {"a reachable sharer, gone", "Other", false, closed, "PeerUnreachable"},
        {"neither reachable, yet on the same network", "Sharer", false, listening.port(), nullptr},
        {"neither reachable", "Sharer", false, closed, "neither"},
        {"nothing known of this client", "Sharer", std::nullopt, closed, "PeerUnreachable"},
    };
    for (const auto& c : cases) {
        self_reachable = c.self_reachable;
        std::string error;
        try {
            open(c.nickname, c.port);
        } catch (const PeerUnreachable&) {
            error = "PeerUnreachable";
        } catch (const ReplyError& e) {
            error = e.row_text() == neither ? "neither" : e.row_text();
        }
        EXPECT_EQ(error, c.error ? c.error : "") << c.what;
    }
    EXPECT_FALSE(last_sent()) << "asked the hub without cause: " << last_sent()->dump();
}

TEST_F(PeerRouteTest, WhenNeitherCanBeReachedASilentPeerIsNotWaitedForLong) {
    // Behind the sharer's router every packet to its port is dropped unanswered.
    test::PrivateNetwork network;
    network.add_address("192.0.2.7");
    network.drop_tcp_to("192.0.2.7", 41000);
    self_reachable = false;
    const auto started = std::chrono::steady_clock::now();
    try {
        route.open({{"192.0.2.7", 41000}, "Sharer", download}, sockets, [](const std::string&) {});
        ADD_FAILURE() << "connected through a firewall that drops everything";
    } catch (const ReplyError& e) {
        EXPECT_EQ(e.row_text(), "Neither you nor Sharer can accept connections");
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::duration<double>(PeerRoute::default_nearby_wait_s) * 0.9);
    EXPECT_LT(waited, std::chrono::duration<double>(connect_timeout_s) / 2);
    EXPECT_GT(network.dropped_to("192.0.2.7", 41000), 0u);
}

TEST_F(PeerRouteTest, AReachableClientWaitsForTheConnectionItAskedFor) {
    route.set_reverse_wait(10s);
    std::optional<net::TcpSocket> got;
    std::string error;
    std::thread transfer = open_in_background(got, error);
    const auto asked = wait_for_request();
    if (!asked) transfer.join();
    ASSERT_TRUE(asked) << error;
    const auto request = wire::read_connect_to_me(*asked);
    ASSERT_TRUE(request) << asked->dump();
    EXPECT_EQ(request->peer_id, "5a5a5a5a");
    EXPECT_EQ(request->port, 40001);
    // What the sharer's hello brings in, the transfer gets.
    auto sharer_end = net::TcpSocket::connect("127.0.0.1", listening.port(), 5);
    auto downloader_end = listening.accept();
    EXPECT_TRUE(reverse.hand_over(request->token, downloader_end));
    transfer.join();
    ASSERT_TRUE(got);
    got->send_all("x");
    char byte = 0;
    EXPECT_EQ(sharer_end.recv_some(&byte, 1), 1u);
    EXPECT_EQ(statuses, std::vector<std::string>{"Asking Sharer to connect..."});
}

TEST_F(PeerRouteTest, APauseOrTheHubsRefusalEndsTheWait) {
    route.set_reverse_wait(60s);
    struct Case {
        const char* what;
        std::function<void(const std::string& token)> end;
        std::string error;
    };
    const Case cases[] = {
        {"a pause", [&](const std::string&) { sockets.stop(download); },
         "PeerUnreachable: Sharer did not"},
        {"the hub's refusal",
         [&](const std::string& token) {
             reverse.refuse(token, "That member cannot be asked to connect");
         },
         "Server refused: That member cannot be asked to connect"},
        // Looked for again by its nickname, as a sharer that does not answer.
        {"the sharer gone from the hub",
         [&](const std::string& token) { reverse.refuse(token, "Unknown peer"); },
         "PeerUnreachable: Sharer is no longer on the server"},
    };
    for (const auto& c : cases) {
        sockets.clear_stop(download);
        {
            std::lock_guard lock(mutex);
            sent.clear();
        }
        const auto started = std::chrono::steady_clock::now();
        std::string error;
        std::thread ender([&] {
            if (const auto asked = wait_for_request()) c.end(asked->value("token", ""));
        });
        try {
            open("Sharer", closed);
        } catch (const PeerUnreachable& e) {
            error = std::string("PeerUnreachable: ") + e.what();
        } catch (const std::exception& e) {
            error = e.what();
        }
        ender.join();
        EXPECT_TRUE(error.starts_with(c.error)) << c.what << ": " << error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.what;
    }
}

TEST_F(PeerRouteTest, ARefusalForTheRateIsAskedAgainOnceTheHubTakesIt) {
    route.set_reverse_wait(10s);
    std::optional<net::TcpSocket> got;
    std::string error;
    std::thread transfer = open_in_background(got, error);
    const auto first = wait_for_request();
    ASSERT_TRUE(first) << error;
    {
        std::lock_guard lock(mutex);
        sent.clear();
    }
    reverse.refuse(first->value("token", ""), "Too many connection requests", 1s);
    const auto again = wait_for_request();
    if (again) {
        auto sharer_end = net::TcpSocket::connect("127.0.0.1", listening.port(), 5);
        auto downloader_end = listening.accept();
        EXPECT_TRUE(reverse.hand_over(again->value("token", ""), downloader_end));
    }
    transfer.join();
    ASSERT_TRUE(again) << "not asked again: " << error;
    EXPECT_NE(again->value("token", ""), first->value("token", "")) << "a token used twice";
    EXPECT_TRUE(got) << error;
}

}  // namespace
