// No member can take the real hub's capacity: one search at a time per member and a rate of
// them, a hub-wide cap on searches under way, and a rate of chat lines.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sharing_member.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"
#include "wire/message.h"
#include "wire/search_framing.h"
#include "wire/server_messages.h"

using namespace zandrel;
using namespace std::chrono_literals;
using test::SharingMember;
using wire::Json;

namespace {

const std::string still_running = "Another search of yours is still running";
const std::string busy = "The server is busy with other searches; try again in a moment";

}  // namespace

TEST(HubCapacity, AMemberSearchesOneAtATimeAndAtItsRate) {
    // The defaults: 5 searches in 10 s (refusals answered without their pause).
    test::HubProcess::Options options;
    options.extra_args = {"--refusal-delay", "0"};
    test::HubProcess hub(options);
    SharingMember alice(hub, "a11ce001", "alice", "127.0.0.2");
    SharingMember bob(hub, "b0b00002", "bob", "127.0.0.3");
    bob.files.set_reply(test::one_file_answer(1500ms));
    const auto alice_searches = [&] {
        return test::search(hub, "a11ce001", "plans", alice.token(), "127.0.0.4");
    };

    auto first = test::connect_from("127.0.0.4", hub.port());
    first.set_timeout(30);
    first.send_all(wire::dumps(wire::make_search("plans", "a11ce001", alice.token())));
    ASSERT_TRUE(hub.wait_for_line("Search 'plans' from a11ce001 over 1 peers"));
    EXPECT_EQ(alice_searches()["message"], still_running);
    EXPECT_EQ(test::read_search_reply(first)["status"], "success");

    // A searcher that hangs up (as our client does when the user searches again) frees its
    // member at once; the peers it was asking finish their answers.
    auto abandoned = test::connect_from("127.0.0.4", hub.port());
    abandoned.send_all(wire::dumps(wire::make_search("plans", "a11ce001", alice.token())));
    ASSERT_TRUE(test::wait_for([&] { return test::searches_asked(bob.files) == 2; }, 10s));
    abandoned.close();
    bob.files.set_reply(test::one_file_answer());
    // The hub may read the search before it sees the hang-up; a refused one does not count.
    EXPECT_TRUE(test::wait_for([&] { return alice_searches()["status"] == "success"; }, 10s));

    EXPECT_EQ(alice_searches()["status"], "success");
    EXPECT_EQ(alice_searches()["status"], "success");  // the fifth in 10 s
    const Json sixth = alice_searches();
    EXPECT_EQ(sixth["status"], "error");
    EXPECT_EQ(sixth["message"], "Too many searches: at most 5 in 10 seconds");
    // Refused searches asked nobody; bob's search is his own.
    EXPECT_EQ(test::searches_asked(bob.files), 5u);
    EXPECT_EQ(test::search(hub, "b0b00002", "plans", bob.token(), "127.0.0.4")["status"],
              "success");
}

TEST(HubCapacity, SearchesPastTheHubsCapWaitBrieflyThenAreRefused) {
    struct Case {
        const char* what;
        std::string wait;
        std::chrono::milliseconds answer_after;
        std::string refusal;  // empty: served once the first search is over
    };
    const std::vector<Case> cases = {
        {"the first search ends within the wait", "20", 300ms, ""},
        {"the first search outlasts the wait", "0.2", 3000ms, busy},
    };
    for (const auto& c : cases) {
        test::HubProcess::Options options;
        options.extra_args = {"--max-searches", "1", "--search-wait", c.wait};
        test::HubProcess hub(options);
        SharingMember alice(hub, "a11ce001", "alice", "127.0.0.2");
        SharingMember bob(hub, "b0b00002", "bob", "127.0.0.3");
        SharingMember carol(hub, "ca401003", "carol", "127.0.0.5");
        bob.files.set_reply(test::one_file_answer(c.answer_after));

        auto first = test::connect_from("127.0.0.2", hub.port());
        first.set_timeout(30);
        first.send_all(wire::dumps(wire::make_search("plans", "a11ce001", alice.token())));
        ASSERT_TRUE(hub.wait_for_line("Search 'plans' from a11ce001")) << c.what;
        const Json second = test::search(hub, "ca401003", "plans", carol.token(), "127.0.0.5");
        EXPECT_EQ(test::read_search_reply(first)["status"], "success") << c.what;
        if (c.refusal.empty()) {
            EXPECT_EQ(second["status"], "success") << c.what;
            EXPECT_EQ(second["results"]["b0b00002"]["files"][0]["path"], test::shared_file_path)
                << c.what;
        } else {
            EXPECT_EQ(second["message"], c.refusal) << c.what;
            EXPECT_TRUE(hub.wait_for_line("Refused search from 127.0.0.5: 1 searches under way"))
                << c.what;
        }
    }
}

TEST(HubCapacity, ChatLinesPastTheMembersRateAreDroppedAndTheSenderToldOnce) {
    // The defaults: a burst of 10 lines, then 1 a second, public and private together.
    test::HubProcess hub;
    test::RawClient alice(hub), bob(hub);
    ASSERT_EQ(test::registered(alice, hub, "a11ce001", "alice")["status"], "success");
    ASSERT_EQ(test::registered(bob, hub, "b0b00002", "bob")["status"], "success");
    std::string burst;
    for (int i = 0; i < 15; ++i)
        burst += wire::dumps(wire::make_send_chat("a11ce001", "alice", fmt::format("line {}", i)));
    burst += wire::dumps(wire::make_private_message("alice", "bob", "private past the burst"));
    alice.send_raw(burst);

    // Alice tries again until a line passes: the bucket has refilled.
    std::vector<std::string> bob_got;
    bool marker_seen = false;
    int tries = 0;
    ASSERT_TRUE(test::wait_for(
        [&] {
            alice.send(wire::make_send_chat("a11ce001", "alice", fmt::format("again {}", tries++)));
            for (Json m; (m = bob.next({}, 0.3)).is_object();) {
                const std::string text = wire::text_member(m, "message", "");
                bob_got.push_back(text);
                if (text.rfind("again", 0) == 0) marker_seen = true;
            }
            return marker_seen;
        },
        20s));
    ASSERT_GE(bob_got.size(), 11u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(bob_got[i], fmt::format("line {}", i));
    EXPECT_EQ(bob_got[10].rfind("again", 0), 0u);

    // Alice was told once, however many of her lines were dropped.
    int told = 0;
    for (Json m; (m = alice.next({}, 0.3)).is_object();)
        if (m.value("status", "") == "error") {
            ++told;
            EXPECT_EQ(m["message"],
                      "Too many chat lines: 10 at once, then 1 a second; the rest are dropped");
        }
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(hub.wait_for_line("Dropping chat lines from alice (a11ce001) past its rate"));
}
