// The hub on "::": members of both families, and a cap per address that one IPv6 host,
// holding a whole /64, cannot get around.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/hub_process.h"
#include "fixtures/private_network.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sharing_member.h"
#include "net/tcp_socket.h"
#include "wire/receive.h"
#include "wire/server_messages.h"

using namespace zandrel;
using test::RawClient;
using test::registered;

namespace {

// Takes the arguments by value, so a caller's braced list can be moved into the options. A test
// that needs more, such as the one without IPv6, changes the returned copy before it starts the
// hub.
test::HubProcess::Options dual_stack(std::vector<std::string> extra_args = {}) {
    test::HubProcess::Options options;
    options.listen_host = "::";
    options.extra_args = std::move(extra_args);
    return options;
}

}  // namespace

// Both clients dial the same port, one through each family, so the single hub started on "::" has
// to accept IPv4 as well.
TEST(HubIpv6, MembersOfBothFamiliesAreNamedByTheirOwnAddress) {
    test::HubProcess hub(dual_stack());
    RawClient over_ipv4(net::TcpSocket::connect("127.0.0.1", hub.port(), 5));
    RawClient over_ipv6(net::TcpSocket::connect("::1", hub.port(), 5));
    EXPECT_EQ(registered(over_ipv4, hub, "aaaa0001", "alice")["status"], "success");
    EXPECT_EQ(registered(over_ipv6, hub, "bbbb0002", "bob")["status"], "success");
    // An IPv4 member is known by its IPv4 address, never as ::ffff:127.0.0.1.
    EXPECT_TRUE(hub.wait_for_line("Registered alice (aaaa0001) from 127.0.0.1, port"));
    // The comma straight after the address pins it whole: "from ::1, port" does not match if the
    // hub writes the address in a longer form.
    EXPECT_TRUE(hub.wait_for_line("Registered bob (bbbb0002) from ::1, port"));
}

TEST(HubIpv6, OnASystemWithoutIpv6TheHubServesIpv4Alone) {
    auto options = dual_stack();
    options.without_ipv6 = true;
    test::HubProcess hub(options);
    EXPECT_TRUE(hub.wait_for_line("IPv6 is not available here; listening on every IPv4 address"));
    EXPECT_TRUE(hub.wait_for_line("Hub listening on 0.0.0.0:"));
    RawClient member(hub);
    EXPECT_EQ(registered(member, hub, "aaaa0001", "alice")["status"], "success");
}

TEST(HubIpv6, TheCapPerAddressCountsAnIpv6HostByItsSlash64) {
    test::HubProcess hub(dual_stack({"--max-per-address", "2"}));
    for (const char* ip :
         {"2001:db8:5:1::1", "2001:db8:5:1::2", "2001:db8:5:1:ffff::3", "2001:db8:5:2::1"})
        test::add_loopback_address(ip);
    struct Case {
        std::string source;
        bool served;
    };
    const std::vector<Case> cases = {
        {"2001:db8:5:1::1", true},
        {"2001:db8:5:1::2", true},
        {"2001:db8:5:1:ffff::3", false},  // a third address of the same /64
        {"2001:db8:5:2::1", true},        // the next /64 is someone else
        {"127.0.0.7", true},
        {"127.0.0.7", true},
        {"127.0.0.7", false},
    };
    // Keeps the sockets open to the end of the test, so that connections from one address are open
    // together when the cap is tried.
    std::vector<net::TcpSocket> held;
    int registered_count = 0;
    for (const Case& c : cases) {
        held.push_back(test::connect_from(c.source, hub.port()));
        if (!c.served) {
            // The refusal shows as the hub closing the connection before the client has sent
            // anything.
            EXPECT_TRUE(test::closed_by_hub(held.back(), 5)) << c.source;
            continue;
        }
        // Counts served rows only, so the five members become cccc0001 to cccc0005 and m1 to m5.
        // One digit keeps the ids eight characters long.
        ++registered_count;
        RawClient member(std::move(held.back()));
        const auto reply = registered(member, hub, "cccc000" + std::to_string(registered_count),
                                      "m" + std::to_string(registered_count));
        EXPECT_EQ(reply["status"], "success") << c.source;
        // The client lives for one pass of the loop. Its socket goes back into the list, or the
        // connection would end with it and no longer count for the next row.
        held.back() = std::move(member.socket);
    }
    EXPECT_TRUE(hub.wait_for_line("Refusing connections from 2001:db8:5:1::/64"));
}

TEST(HubIpv6, GuessesFromAllOverOneSlash64CountAgainstOneHost) {
    // Declared before the hub and so destroyed after it: the addresses outlast the process that
    // uses them.
    test::PrivateNetwork network;
    const std::vector<std::string> one_host = {"2001:db8:6:1::1", "2001:db8:6:1::2",
                                               "2001:db8:6:1:ffff::3", "2001:db8:6:1::4"};
    const std::string neighbour = "2001:db8:6:2::1";  // the next /64 is someone else
    for (const auto& ip : one_host) network.add_address(ip);
    network.add_address(neighbour);
    test::HubProcess hub(dual_stack({"--foreign-limit", "3", "--foreign-window", "30",
                                     "--foreign-block", "60", "--refusal-delay", "0"}));
    // The ordinary answer to a guess. The third guess still gets it; reaching the limit shows only
    // on the search after it.
    const std::string not_registered = "Not registered with the server";
    // Each guess from another address of the /64: the third is the limit.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(test::search(hub, "0badf00d", "plans", "", one_host[i])["message"],
                  not_registered)
            << one_host[i];
    // This address has not guessed before, so only the guesses of the other three can have caused
    // the refusal.
    EXPECT_EQ(test::search(hub, "0badf00d", "plans", "", one_host[3])["message"],
              "Too many searches for unknown or other members from your address; refused for "
              "60 seconds");
    // Asked while the block is in force, to show that it stops at the edge of the /64.
    EXPECT_EQ(test::search(hub, "0badf00d", "plans", "", neighbour)["message"], not_registered);
    EXPECT_TRUE(hub.wait_for_line("Refusing searches from 2001:db8:6:1::/64 for 60 s"));
}

TEST(HubIpv6, SearchersLearnTheGlobalIpv6AddressAMemberAnnounced) {
    test::HubProcess hub;
    RawClient searcher(hub);
    const auto token = registered(searcher, hub, "aaaa0001", "alice").value("session_token", "");
    struct Case {
        std::string peer_id;
        wire::Json announced;  // null: the member sends no external_ip6
        wire::Json address6;   // null: the searcher is told none
    };
    // An address that is not passed on costs the member nothing else: each row must still register
    // and be found over IPv4. The later rows try link-local, unique local and IPv4-mapped loopback
    // addresses, one trailed by an escape sequence, and a value that is no string.
    const std::vector<Case> cases = {
        {"b0000001", "2001:db8::b0b", "2001:db8::b0b"},
        {"b0000002", "2001:DB8:0:0::B0B", "2001:db8::b0b"},  // passed on in canonical form
        {"b0000003", nullptr, nullptr},
        {"b0000004", "::1", nullptr},  // never a searcher's own machine
        {"b0000005", "fe80::1", nullptr},
        {"b0000006", "fd00::1", nullptr},
        {"b0000007", "::ffff:127.0.0.1", nullptr},
        {"b0000008", "2001:db8::1\x1b[2J", nullptr},
        {"b0000009", 42, nullptr},
    };
    // Both lists live until the test ends, since the file servers must answer the search and the
    // members must stay connected to be listed. Index i means the same member here as in the
    // cases.
    std::vector<std::unique_ptr<test::ScriptedPeer>> files;
    std::vector<std::unique_ptr<RawClient>> members;
    for (const Case& c : cases) {
        files.push_back(std::make_unique<test::ScriptedPeer>(test::one_file_answer()));
        members.push_back(std::make_unique<RawClient>(hub));
        auto message =
            test::register_message(hub, c.peer_id, "n" + c.peer_id, files.back()->port());
        if (!c.announced.is_null()) message["external_ip6"] = c.announced;
        members.back()->send(message);
        ASSERT_EQ(members.back()->next()["status"], "success") << c.peer_id;
    }
    const wire::Json reply = test::search(hub, "aaaa0001", "secret", token);
    ASSERT_TRUE(reply.contains("results")) << reply.dump();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& entry = reply["results"][cases[i].peer_id];
        ASSERT_TRUE(entry.is_object()) << cases[i].peer_id;
        EXPECT_EQ(entry["address"], wire::Json::array({"127.0.0.1", files[i]->port()}));
        // Told none means that the key is absent, not that it is present with a null value. Where
        // it is present, it carries the same port as the IPv4 address.
        if (cases[i].address6.is_null())
            EXPECT_FALSE(entry.contains("address6")) << cases[i].peer_id;
        else
            EXPECT_EQ(entry["address6"], wire::Json::array({cases[i].address6, files[i]->port()}))
                << cases[i].peer_id;
    }
    // The user list names each member's file server as the search reply does, so that a member
    // can be browsed without a search.
    searcher.send(wire::make_get_user_list());
    const wire::Json users = searcher.next("user_list")["users"];
    ASSERT_TRUE(users.is_array());
    // Counts the members found in the list. Without it, a list that named none of them would pass,
    // as the checks inside the loop would not run.
    std::size_t seen = 0;
    for (const auto& user : users)
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (user.value("peer_id", "") != cases[i].peer_id) continue;
            ++seen;
            const auto& entry = reply["results"][cases[i].peer_id];
            EXPECT_EQ(user["port"], entry["address"][1]) << cases[i].peer_id;
            EXPECT_FALSE(user.contains("file_address")) << cases[i].peer_id;
            EXPECT_EQ(user.contains("address6"), entry.contains("address6")) << cases[i].peer_id;
            // The line above already fails if only one side has the key, so the values are
            // compared only where there are two.
            if (entry.contains("address6")) {
                EXPECT_EQ(user["address6"], entry["address6"]) << cases[i].peer_id;
            }
        }
    EXPECT_EQ(seen, cases.size());
}
