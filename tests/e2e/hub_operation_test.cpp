// Running the real hub as a service: a new network key without dropping members, and the
// stats line.
#include <gtest/gtest.h>
#include <signal.h>

#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sandbox.h"
#include "wire/server_messages.h"

using namespace zandrel;
using test::RawClient;
using wire::Json;

// A file with no usable key is tried before a good one, so the test covers a failed reload and
// then a successful one in the same hub process.
TEST(HubOperation, HangUpReloadsTheKeyFileAndKeepsTheMembers) {
    test::Sandbox box;
    // The two keys share no character, so neither can be mistaken for the other in the log search
    // at the end.
    const std::string old_key(32, 'a'), new_key(32, 'b');
    const auto key_file = box.write("network.key", old_key + "\n");
    test::HubProcess::Options options;
    options.key = old_key;
    options.extra_args = {"--security-key-file", key_file.string()};
    test::HubProcess hub(options);

    RawClient alice(hub);
    ASSERT_EQ(test::registered(alice, hub, "aaaa0001", "alice")["status"], "success");

    box.write("network.key", "  \n");
    ::kill(hub.pid(), SIGHUP);
    // The signal is handled in the hub's own time. Writing the good key before this line appears
    // could let the first signal read it already.
    ASSERT_TRUE(hub.wait_for_line("Could not reload the network key"));
    // The file ends in a newline but bob registers with the bare key, so the hub has to trim what
    // it reads.
    box.write("network.key", new_key + "\n");
    ::kill(hub.pid(), SIGHUP);
    // Registering earlier could have bob checked against the old key.
    ASSERT_TRUE(hub.wait_for_line("Reloaded the network key from"));

    RawClient bob(hub), carol(hub);
    bob.send(wire::make_register("bbbb0002", "bob", 40001, "", {}, new_key));
    EXPECT_EQ(bob.next()["status"], "success");
    carol.send(wire::make_register("cccc0003", "carol", 40001, "", {}, old_key));
    EXPECT_EQ(carol.next()["message"], "Invalid security key");

    bob.send(wire::make_send_chat("bbbb0002", "bob", "after the new key"));
    // Alice registered under the old key and never reconnected, so receiving bob's line shows that
    // the reload kept her session.
    EXPECT_EQ(alice.next("chat_message")["message"], "after the new key");
    for (const auto& line : hub.lines()) {
        EXPECT_EQ(line.text.find(old_key), std::string::npos);
        EXPECT_EQ(line.text.find(new_key), std::string::npos);
    }
}

TEST(HubOperation, StatsLineCountsMembersMessagesAndSearches) {
    test::HubProcess::Options options;
    options.extra_args = {"--stats-interval", "0.5"};
    test::HubProcess hub(options);
    RawClient alice(hub), bob(hub);
    test::registered(alice, hub, "aaaa0001", "alice");
    test::registered(bob, hub, "bbbb0002", "bob");
    auto s = net::TcpSocket::connect(hub.host(), hub.port(), 5);
    s.set_timeout(10);
    s.send_all(wire::dumps(Json{{"command", "search"}, {"query", "x"}, {"peer_id", "aaaa0001"}}));
    EXPECT_EQ(test::read_search_reply(s)["status"], "success");
    // The two texts may come from different stats lines. The search is counted in the interval it
    // fell in, while the member count holds in later ones too.
    EXPECT_TRUE(hub.wait_for_line("Stats: 2 members, 2 connections"));
    EXPECT_TRUE(hub.wait_for_line("1 searches, 0 queue drops in the last 0.5 s"));
}
