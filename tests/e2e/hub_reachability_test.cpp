// After each registration the real hub asks the member's file server, at the address the
// member's connection came from, and tells the member in a `reachability` push whether others
// can download from it. Members known to be unreachable carry a mark in the user list.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/accept_loop.h"
#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sharing_member.h"
#include "net/tcp_socket.h"
#include "wire/message.h"
#include "wire/reachability_message.h"
#include "wire/receive.h"
#include "wire/server_messages.h"

using namespace zandrel;
using wire::Json;

namespace {

// A hub whose checks give up quickly; `interval` between two checks of one member.
test::HubProcess::Options short_checks(const std::string& interval = "60") {
    test::HubProcess::Options options;
    options.peer_timeout = 0.5;
    options.extra_args = {"--reachability-interval", interval};
    return options;
}

// Registers as our client does, asking for the port check's result; returns the
// reachability push that follows.
Json reachability_after_registering(test::RawClient& member, const test::HubProcess& hub,
                                    const std::string& peer_id, const std::string& nickname,
                                    int port, const std::string& external_ip = "203.0.113.9") {
    Json registration =
        wire::make_register(peer_id, nickname, port, external_ip, {"/srv/a"}, hub.key());
    wire::ask_for_reachability(registration);
    member.send(registration);
    // Registering again on the same connection, a list pushed before may still be unread.
    Json reply;
    do reply = member.next();
    while (reply.is_object() && reply.value("command", "") == "user_list");
    EXPECT_EQ(reply.value("status", ""), "success") << reply.dump();
    return member.next("reachability");
}

// A port with nothing behind it: bound for a moment to find it free, then closed.
int closed_port(const std::string& host) { return net::TcpListener::bind(host, 0).port(); }

// The entry of the user list that names `nickname`.
Json user_entry(test::RawClient& c, const std::string& nickname) {
    c.send(wire::make_get_user_list());
    const Json list = c.next("user_list");
    for (const Json& u : list.value("users", Json::array()))
        if (u.value("nickname", "") == nickname) return u;
    return nullptr;
}

// The gateway of a member's home: what arrives at `outside` port `port` goes to the member's
// file server at 127.0.0.1 on the same port, one request and its answer per connection.
class PortForward {
  public:
    PortForward(const std::string& outside, int port)
        : port_(port), listener_(net::TcpListener::bind(outside, port)) {
        thread_ = std::thread([this] {
            test::serve_connections(listener_, [this](net::TcpSocket outer) {
                try {
                    auto inner = net::TcpSocket::connect("127.0.0.1", port_, 2);
                    inner.send_all(wire::receive_complete_message(outer, 2));
                    outer.send_all(wire::receive_complete_message(inner, 2));
                } catch (const std::exception&) {
                    // The hub gave up on this one; the next connection is served as ever.
                }
            });
        });
    }
    ~PortForward() {
        listener_.shutdown();
        thread_.join();
    }
    PortForward(const PortForward&) = delete;
    PortForward& operator=(const PortForward&) = delete;

  private:
    int port_;
    net::TcpListener listener_;
    std::thread thread_;
};

}  // namespace

TEST(HubReachability, ThePushSaysWhetherTheMembersFileServerAnswered) {
    test::HubProcess hub(short_checks());
    test::ScriptedPeer answering(test::one_file_answer(), "127.0.0.2");
    // Accepted by the kernel, never read: a port where something swallows the request.
    const auto silent = net::TcpListener::bind("127.0.0.4", 0);
    test::ScriptedPeer garbled({{"not json at all"}}, "127.0.0.5");

    struct Case {
        const char* what;
        std::string source;
        int port;
        bool reachable;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a file server that answers", "127.0.0.2", answering.port(), true, ""},
        {"a port nothing listens on", "127.0.0.3", closed_port("127.0.0.3"), false,
         "connection refused"},
        {"a listener that never answers", "127.0.0.4", silent.port(), false, "no answer in time"},
        {"an answer that does not parse", "127.0.0.5", garbled.port(), false,
         "the answer was not understood"},
    };
    std::vector<std::unique_ptr<test::RawClient>> members;
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        auto& member = *members.emplace_back(
            std::make_unique<test::RawClient>(test::connect_from(c.source, hub.port())));
        const Json push = reachability_after_registering(member, hub, "0000000" + std::to_string(n),
                                                         "member" + std::to_string(n), c.port);
        ASSERT_TRUE(push.is_object()) << c.what;
        EXPECT_EQ(push["reachable"], c.reachable) << c.what;
        EXPECT_EQ(push["address"], c.source) << c.what;
        EXPECT_EQ(push["port"], c.port) << c.what;
        EXPECT_EQ(push.value("reason", ""), c.reason) << c.what;
        // Only the unreachable are marked in the list the others see.
        const Json entry = user_entry(member, "member" + std::to_string(n));
        if (c.reachable)
            EXPECT_FALSE(entry.contains("reachable")) << c.what;
        else
            EXPECT_EQ(entry["reachable"], false) << c.what;
    }
    // The check asked what any searcher asks, with an empty query.
    ASSERT_EQ(answering.requests().size(), 1u);
    EXPECT_EQ(wire::parse(answering.requests()[0]),
              (Json{{"command", "search_files"}, {"query", ""}}));
}

TEST(HubReachability, TheHubAsksOnlyTheAddressTheConnectionCameFrom) {
    test::HubProcess hub(short_checks());
    // A third party the member names as its address: the hub must never connect to it.
    test::ScriptedPeer third_party(test::one_file_answer(), "127.0.0.7");
    test::RawClient member(test::connect_from("127.0.0.6", hub.port()));
    const Json push = reachability_after_registering(member, hub, "0000000a", "pointer",
                                                     third_party.port(), "127.0.0.7");
    EXPECT_EQ(push["reachable"], false);
    EXPECT_EQ(push["address"], "127.0.0.6");
    EXPECT_TRUE(third_party.requests().empty());
}

TEST(HubReachability, ALaterRegistrationSeesThePortForwarded) {
    // The member's file server listens on its LAN side only until the port is forwarded at
    // the address the hub sees.
    test::HubProcess hub(short_checks("0"));
    test::ScriptedPeer files(test::one_file_answer(), "127.0.0.1");
    test::RawClient member(test::connect_from("127.0.0.8", hub.port()));
    const Json before =
        reachability_after_registering(member, hub, "0000000b", "forwarder", files.port());
    EXPECT_EQ(before["reachable"], false);
    EXPECT_EQ(before["reason"], "connection refused");
    EXPECT_EQ(user_entry(member, "forwarder")["reachable"], false);

    PortForward forward("127.0.0.8", files.port());
    const Json after =
        reachability_after_registering(member, hub, "0000000b", "forwarder", files.port());
    EXPECT_EQ(after["reachable"], true);
    EXPECT_FALSE(after.contains("reason"));
    EXPECT_FALSE(user_entry(member, "forwarder").contains("reachable"));
}

TEST(HubReachability, OthersHearAtOnceWhenAMembersMarkChanges) {
    // A downloader deciding how to reach a sharer must not act on the list it fetched before
    // the sharer was checked.
    test::HubProcess hub(short_checks("0"));
    // One of our clients: a client of the base protocol gets no list it did not ask for.
    test::RawClient onlooker(test::connect_from("127.0.0.11", hub.port()));
    reachability_after_registering(onlooker, hub, "0000000e", "onlooker",
                                   closed_port("127.0.0.11"));
    test::ScriptedPeer files(test::one_file_answer(), "127.0.0.1");
    test::RawClient member(test::connect_from("127.0.0.12", hub.port()));

    const auto pushed_entry = [&](const std::string& nickname) {
        // Unasked: the onlooker never sends get_user_list here.
        for (;;) {
            const Json list = onlooker.next("user_list");
            if (!list.is_object()) return Json::object();
            for (const Json& u : list.value("users", Json::array()))
                if (u.value("nickname", "") == nickname) return u;
        }
    };
    EXPECT_EQ(reachability_after_registering(member, hub, "0000000f", "walled", files.port())
                  .value("reachable", true),
              false);
    EXPECT_EQ(pushed_entry("walled").value("reachable", true), false);

    PortForward forward("127.0.0.12", files.port());
    EXPECT_EQ(reachability_after_registering(member, hub, "0000000f", "walled", files.port())
                  .value("reachable", false),
              true);
    EXPECT_FALSE(pushed_entry("walled").contains("reachable"));
}

TEST(HubReachability, MarksThatChangeTogetherArePushedInOneList) {
    test::HubProcess hub(short_checks());
    test::RawClient onlooker(test::connect_from("127.0.0.13", hub.port()));
    reachability_after_registering(onlooker, hub, "00000010", "watcher", closed_port("127.0.0.13"));
    // A crowd behind closed ports joins at once.
    constexpr int crowd = 8;
    std::vector<std::unique_ptr<test::RawClient>> members;
    for (int i = 0; i < crowd; ++i) {
        const std::string from = "127.0.1." + std::to_string(i + 1);
        auto& member = *members.emplace_back(
            std::make_unique<test::RawClient>(test::connect_from(from, hub.port())));
        Json registration =
            wire::make_register("0000002" + std::to_string(i), "crowd" + std::to_string(i),
                                closed_port(from), "203.0.113.9", {"/srv/a"}, hub.key());
        wire::ask_for_reachability(registration);
        member.send(registration);
    }
    for (int i = 0; i < crowd; ++i)
        ASSERT_TRUE(hub.wait_for_line(fmt::format("crowd{} (0000002{}) cannot be reached", i, i)));
    // Every mark arrives, in far fewer lists than marks.
    std::size_t lists = 0, marked = 0;
    while (marked < crowd) {
        const Json list = onlooker.next("user_list");
        ASSERT_TRUE(list.is_object()) << marked << " marked after " << lists << " lists";
        ++lists;
        marked = 0;
        for (const Json& u : list.value("users", Json::array()))
            if (u.value("nickname", "").starts_with("crowd") && u.value("reachable", true) == false)
                ++marked;
    }
    EXPECT_LE(lists, 3u);
}

TEST(HubReachability, AMemberIsCheckedAtMostOnceAMinute) {
    // The hub's defaults: registering again at once tells the member the last answer again
    // without asking its file server a second time.
    test::HubProcess hub;
    test::ScriptedPeer files(test::one_file_answer(), "127.0.0.9");
    test::RawClient member(test::connect_from("127.0.0.9", hub.port()));
    for (int i = 0; i < 3; ++i) {
        const Json push =
            reachability_after_registering(member, hub, "0000000c", "steady", files.port());
        EXPECT_EQ(push["reachable"], true) << i;
    }
    EXPECT_EQ(files.requests().size(), 1u);
}

TEST(HubReachability, AClientOfTheBaseProtocolHearsNothingNew) {
    // Such a client takes whatever one receive brings for the message it awaits: a push close
    // behind its registration reply would make the reply unreadable. It is checked and marked
    // like any member, and every message it gets stands alone as before.
    test::HubProcess hub(short_checks());
    test::RawClient member(test::connect_from("127.0.0.10", hub.port()));
    member.send(test::register_message(hub, "0000000d", "plain", closed_port("127.0.0.10")));
    const Json reply = wire::parse(wire::receive_complete_message(member.socket, 5));
    EXPECT_EQ(reply.value("status", ""), "success");
    ASSERT_TRUE(hub.wait_for_line("plain (0000000d) cannot be reached"));
    member.send(wire::make_get_user_list());
    const Json list = wire::parse(wire::receive_complete_message(member.socket, 5));
    ASSERT_EQ(list.value("command", ""), "user_list");
    EXPECT_EQ(list["users"][0]["reachable"], false);
    // Nothing else waits on the connection.
    member.socket.set_timeout(0.5);
    EXPECT_EQ(wire::receive_complete_message(member.socket, 0.5), "");
}
