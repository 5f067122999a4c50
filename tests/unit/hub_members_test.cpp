// What the hub holds of its connections and members, and the bursts of joins and leaves it
// tells them, over real loopback connections.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/hub_loopback.h"
#include "hub/announcer.h"
#include "hub/members.h"
#include "wire/server_messages.h"

using namespace std::chrono_literals;
using zandrel::hub::Announcer;
using zandrel::hub::Chunk;
using zandrel::hub::ChunkFor;
using zandrel::hub::Members;
using zandrel::hub::Session;

namespace {

using Loopback = zandrel::test::HubLoopback;

std::string text_of(const Chunk& chunk) { return chunk.bytes->substr(chunk.offset, chunk.size); }

}  // namespace

TEST(HubMembers, ConnectionsAreCappedPerAddressAndInAll) {
    Loopback net;
    Members members(net.io, 3, 2);
    const auto a1 = net.connect_from("127.0.0.2");
    const auto a2 = net.connect_from("127.0.0.2");
    const auto a3 = net.connect_from("127.0.0.2");
    EXPECT_TRUE(members.admit(a1));
    EXPECT_TRUE(members.admit(a2));
    EXPECT_FALSE(members.admit(a3));
    EXPECT_TRUE(members.admit(net.connect_from("127.0.0.3")));
    EXPECT_FALSE(members.admit(net.connect_from("127.0.0.4")));  // three held in all
    EXPECT_EQ(members.connections().size(), 3u);

    EXPECT_TRUE(members.drop(*a1));
    EXPECT_FALSE(members.drop(*a1));  // an end seen twice frees one place, not two
    EXPECT_FALSE(members.drop(*a3));  // never held
    EXPECT_TRUE(members.admit(a3));
    EXPECT_FALSE(members.admit(net.connect_from("127.0.0.2")));
    EXPECT_EQ(members.connections().size(), 3u);
}

TEST(HubMembers, NamesAreFoldedAndAReplacedSessionLeavesItsSuccessor) {
    Loopback net;
    Members members(net.io, 10, 10);
    const auto old = net.member("aaaa0001", "Alice");
    members.enter(old);
    EXPECT_EQ(members.holding_name("\xef\xbc\xa1LICE"), old);  // full-width A
    EXPECT_EQ(members.named("ALICE"), nullptr);  // a private message names her exactly
    EXPECT_EQ(members.named("Alice"), old);
    EXPECT_EQ(members.with_identity("aaaa0001"), old);

    // Back on a new connection: the old session is forgotten after the new one entered.
    const auto back = net.member("aaaa0001", "alice");
    members.enter(back);
    members.forget(*old);
    EXPECT_EQ(members.with_identity("aaaa0001"), back);
    EXPECT_EQ(members.holding_name("Alice"), back);

    members.rename(back, "Bob");
    EXPECT_EQ(members.holding_name("alice"), nullptr);
    EXPECT_EQ(members.named("Bob"), back);
    members.forget(*back);
    EXPECT_EQ(members.with_identity("aaaa0001"), nullptr);
    EXPECT_EQ(members.holding_name("bob"), nullptr);
    EXPECT_TRUE(members.registered().empty());
}

TEST(HubAnnouncer, ABurstTellsEachMemberWhatCameAfterItJoined) {
    Loopback net;
    const auto ann = net.member("aaaa0001", "ann");
    const auto bob = net.member("bbbb0002", "bob");
    const auto cid = net.member("cccc0003", "cid");
    std::vector<std::map<std::string, std::string>> bursts;  // what each member got, per burst
    Announcer announcer(net.io.get_executor(), 20ms, [&](const ChunkFor& chunk_for) {
        auto& got = bursts.emplace_back();
        for (const auto& s : {ann, bob, cid})
            if (const auto chunk = chunk_for(*s)) got[s->nickname] = text_of(*chunk);
    });
    const auto joined = [](const char* n) {
        return zandrel::wire::dumps(zandrel::wire::make_user_joined(n));
    };
    const auto left = zandrel::wire::dumps(zandrel::wire::make_user_left("dan"));

    announcer.announce(zandrel::wire::make_user_joined("bob"), bob.get());
    announcer.announce(zandrel::wire::make_user_left("dan"), nullptr);
    announcer.announce(zandrel::wire::make_user_joined("cid"), cid.get());
    net.io.run_for(5s);  // returns once the window is over: nothing else is pending
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_EQ(bursts[0], (std::map<std::string, std::string>{
                             {"ann", joined("bob") + left + joined("cid")},
                             {"bob", left + joined("cid")}}));  // cid joined last: nothing

    // The next burst is everyone's whole.
    announcer.announce(zandrel::wire::make_user_left("dan"), nullptr);
    net.io.restart();
    net.io.run_for(5s);
    ASSERT_EQ(bursts.size(), 2u);
    EXPECT_EQ(bursts[1],
              (std::map<std::string, std::string>{{"ann", left}, {"bob", left}, {"cid", left}}));
}
