// The real hub forwards a member's `connect_to_me` to the sharer it names, always with the
// address the downloader's own connection comes from and the peer port it registered, at most
// a few a minute per downloader, and only to a sharer whose client understands the push.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "wire/message.h"
#include "wire/reachability_message.h"
#include "wire/reverse_connection.h"
#include "wire/server_messages.h"

using namespace zandrel;
using wire::Json;

namespace {

constexpr int registered_port = 40001;

// Registers from `source`, asking for the hub's pushes when `ours` (as our client does).
test::RawClient member(const test::HubProcess& hub, const std::string& source,
                       const std::string& peer_id, const std::string& nickname, bool ours) {
    test::RawClient c(test::connect_from(source, hub.port()));
    Json registration = test::register_message(hub, peer_id, nickname, registered_port);
    if (ours) wire::ask_for_reachability(registration);
    c.send(registration);
    EXPECT_EQ(c.next().value("status", ""), "success");
    return c;
}

test::HubProcess::Options with_connect_limit(int requests) {
    test::HubProcess::Options options;
    options.peer_timeout = 0.5;
    options.extra_args = {"--connect-requests", std::to_string(requests)};
    return options;
}

TEST(HubReverseConnection, ForwardsWithTheDownloadersOwnAddressOnly) {
    test::HubProcess hub(with_connect_limit(10));
    auto sharer = member(hub, "127.0.0.5", "5a5a5a5a", "sharer", true);
    auto getter = member(hub, "127.0.0.6", "6b6b6b6b", "getter", true);
    const std::string token = wire::random_connection_token();
    // The downloader names a third party's address: the hub never passes it on.
    Json request = wire::make_connect_to_me("5a5a5a5a", registered_port, token);
    request["address"] = "127.0.0.99";
    getter.send(request);
    const Json push = sharer.next("connect_to_me");
    ASSERT_TRUE(push.is_object()) << "no push reached the sharer";
    const auto forwarded = wire::read_connect_request(push);
    ASSERT_TRUE(forwarded) << push.dump();
    EXPECT_EQ(forwarded->address, "127.0.0.6");
    EXPECT_EQ(forwarded->port, registered_port);
    EXPECT_EQ(forwarded->token, token);
    EXPECT_FALSE(push.contains("peer_id")) << push.dump();
}

TEST(HubReverseConnection, RefusesWhatItMustNotForward) {
    test::HubProcess hub(with_connect_limit(2));
    auto sharer = member(hub, "127.0.0.5", "5a5a5a5a", "sharer", true);
    auto old_client = member(hub, "127.0.0.7", "7c7c7c7c", "oldie", false);
    auto getter = member(hub, "127.0.0.6", "6b6b6b6b", "getter", true);
    struct Case {
        const char* what;
        std::string peer_id;
        int port;
        const char* refusal;
        bool retry_after;  // the refusal says when to ask again
    };
    // Two go through; then the rate refuses, while the other refusals never count against it.
    const Case cases[] = {
        {"an unknown member", "0f0f0f0f", registered_port, "Unknown peer", false},
        {"a client that does not understand the push", "7c7c7c7c", registered_port,
         "That member cannot be asked to connect", false},
        // Another port at the downloader's address may be another host's behind the same NAT
        // or a service of the address's own: the sharer connects only where the hub checks.
        {"a port the downloader did not register", "5a5a5a5a", 22,
         "The port must be the one you registered", false},
        {"past the rate", "5a5a5a5a", registered_port,
         "Too many connection requests: at most 2 in 60 seconds", true},
    };
    for (int i = 0; i < 2; ++i) {
        getter.send(
            wire::make_connect_to_me("5a5a5a5a", registered_port, wire::random_connection_token()));
        EXPECT_TRUE(sharer.next("connect_to_me").is_object()) << "request " << i;
    }
    for (const auto& c : cases) {
        const std::string token = wire::random_connection_token();
        getter.send(wire::make_connect_to_me(c.peer_id, c.port, token));
        const Json reply = getter.next("connect_to_me_refused");
        const auto refused = wire::read_connect_refused(reply);
        ASSERT_TRUE(refused) << c.what << ": " << reply.dump();
        EXPECT_EQ(refused->token, token) << c.what;
        EXPECT_EQ(refused->message, c.refusal) << c.what;
        EXPECT_EQ(refused->retry_after.has_value(), c.retry_after)
            << c.what << ": " << reply.dump();
        EXPECT_LE(refused->retry_after.value_or(0), 60) << c.what;
    }
    // Nothing of it reached either member.
    EXPECT_TRUE(sharer.next("connect_to_me", 0.5).is_null());
    EXPECT_TRUE(old_client.next("connect_to_me", 0.5).is_null());
}

}  // namespace
