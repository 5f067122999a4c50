// One registration's result against the real zandrel-hub and, where a hub has to misbehave, a
// scripted server: what it hands the connection, and the status a failure shows.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "fixtures/accept_loop.h"
#include "fixtures/hub_process.h"
#include "net/tcp_socket.h"
#include "server/registration.h"
#include "wire/reachability_message.h"
#include "wire/receive.h"
#include "wire/server_messages.h"

using namespace zandrel;
using wire::Json;

namespace {

struct Member {
    std::string nickname, peer_id, key;
};

// A registration of `who` with the server at 127.0.0.1:`port`.
server::RegistrationResult register_as(const Member& who, const std::string& port,
                                       double timeout_s = 5.0) {
    ClientState state;
    state.nickname = who.nickname;
    state.peer_id = who.peer_id;
    state.security_key = who.key;
    state.client_port = 40001;
    state.external_ip = "203.0.113.7";
    server::RegistrationRequest request;
    request.host = "127.0.0.1";
    request.port_text = port;
    request.timeout_s = timeout_s;
    return server::register_with_server(state, request);
}

// Answers every registration with `reply` in one write (nothing when empty), then holds the
// connection until the client closes it.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::string reply) : reply_(std::move(reply)) {
        thread_ = std::thread([this] {
            test::serve_connections(listener_, [this](net::TcpSocket s) {
                try {
                    if (wire::receive_complete_message(s, 5.0).empty()) return;
                    if (!reply_.empty()) s.send_all(reply_);
                    pollfd p{s.fd(), POLLIN | POLLRDHUP, 0};
                    ::poll(&p, 1, 10'000);
                } catch (const std::exception&) {
                }
            });
        });
    }
    ~ScriptedServer() {
        listener_.shutdown();
        thread_.join();
    }
    std::string port() const { return std::to_string(listener_.port()); }

  private:
    std::string reply_;
    net::TcpListener listener_ = net::TcpListener::bind("127.0.0.1", 0);
    std::thread thread_;
};

}  // namespace

TEST(ServerRegistration, AcceptedByTheHub) {
    test::HubProcess hub;
    auto result = register_as({"alice", "aaaa0001", hub.key()}, std::to_string(hub.port()));
    auto* registered = std::get_if<server::Registered>(&result);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->reply.value("status", ""), "success");
    // Our hub gives every session a token that a later registration can take it over with.
    EXPECT_FALSE(registered->session_token.empty());
    EXPECT_TRUE(registered->stream);
    EXPECT_FALSE(registered->over_tls);
    ASSERT_TRUE(hub.wait_for_line("Registered alice (aaaa0001)"));
}

TEST(ServerRegistration, RefusalsCarryTheHubsTextAndWhetherTryingAgainCanWork) {
    test::HubProcess hub;
    const std::string port = std::to_string(hub.port());
    const auto holding = register_as({"alice", "aaaa0001", hub.key()}, port);
    ASSERT_TRUE(std::holds_alternative<server::Registered>(holding));
    struct Case {
        Member who;
        std::string message;
        bool final;
    };
    const std::vector<Case> cases = {
        {{"bob", "bbbb0002", "ffffffffffffffffffffffffffffffff"}, "Invalid security key", true},
        // Held while alice's connection is open; they come free when the hub drops it.
        {{"alice", "cccc0003", hub.key()}, "Nickname already in use", false},
        {{"carol", "aaaa0001", hub.key()}, "Peer identity already in use", false},
    };
    for (const auto& c : cases) {
        const auto result = register_as(c.who, port);
        const auto* refused = std::get_if<server::Refused>(&result);
        ASSERT_TRUE(refused) << c.message;
        EXPECT_EQ(refused->message, c.message);
        EXPECT_EQ(refused->final, c.final) << c.message;
    }
}

TEST(ServerRegistration, APushInTheSameReadAsTheReplyIsHandedOn) {
    const std::string push =
        wire::dumps(wire::make_reachability({false, "127.0.0.1", 40001, "no answer in time"}));
    ScriptedServer server(wire::dumps(Json{{"status", "success"}}) + push);
    auto result = register_as({"alice", "aaaa0001", "k"}, server.port());
    auto* registered = std::get_if<server::Registered>(&result);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->reply, (Json{{"status", "success"}}));
    EXPECT_TRUE(registered->session_token.empty());
    EXPECT_EQ(registered->pushed_behind, std::vector<std::string>{push});
}

TEST(ServerRegistration, FailuresSayWhatWentWrong) {
    auto closed = net::TcpListener::bind("127.0.0.1", 0);
    const std::string closed_port = std::to_string(closed.port());
    closed.close();
    struct Case {
        std::string reply;  // of a scripted server; unused when `port` is given
        std::string port;
        std::string status;  // the start of the status text
    };
    const std::vector<Case> cases = {
        {"", "", "No response from server"},
        {"{oops}", "", "Invalid JSON response: "},
        {R"({"status": "maybe"})", "", "Registration failed: Unknown error"},
        {R"({"status": "maybe", "message": "Try later"})", "", "Registration failed: Try later"},
        {"[1]", "", "Connection error: the reply is not a JSON object"},
        {"", closed_port, "Connection refused - server may be down"},
        {"", "88x8", "Connection error: invalid literal for int() with base 10: '88x8'"},
        {"", "65536", "Connection error: port must be 0-65535: 65536"},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.reply);
        // A server that never answers is waited for this long only.
        const auto result =
            register_as({"alice", "aaaa0001", "k"}, c.port.empty() ? server.port() : c.port, 0.5);
        const auto* failed = std::get_if<server::RegistrationFailed>(&result);
        ASSERT_TRUE(failed) << c.status;
        EXPECT_EQ(failed->status.rfind(c.status, 0), 0u) << failed->status;
    }
}
