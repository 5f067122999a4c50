// The real hub serves a search only to the live session it names: by that session's token, or,
// for a client that knows no token, from that session's own address. Strangers who name
// members they do not hold are refused, logged sparingly and, past a few, shut out a while.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sharing_member.h"
#include "fixtures/wait_for.h"
#include "wire/message.h"
#include "wire/server_messages.h"

using namespace zandrel;
using namespace std::chrono_literals;
using test::SharingMember;
using wire::Json;

namespace {

const std::string not_registered = "Not registered with the server";
const std::string not_yours =
    "Not your session: search with the session token of your registration";

std::size_t lines_with(const test::HubProcess& hub, const std::string& text) {
    return hub.lines_with(text).size();
}

}  // namespace

TEST(HubSessions, ASearchIsServedOnlyToTheSessionItNames) {
    test::HubProcess::Options options;
    options.extra_args = {"--refusal-delay", "0"};
    test::HubProcess hub(options);
    SharingMember alice(hub, "a11ce001", "alice", "127.0.0.2");
    SharingMember bob(hub, "b0b00002", "bob", "127.0.0.3");
    ASSERT_EQ(alice.reply["status"], "success");
    ASSERT_EQ(bob.reply["status"], "success");

    struct Case {
        const char* what;
        std::string peer_id, token, source;
        std::string refusal;  // empty: served with bob's file
    };
    const std::vector<Case> cases = {
        {"alice's token, from anywhere", "a11ce001", alice.token(), "127.0.0.9", ""},
        {"no token, from alice's own address", "a11ce001", "", "127.0.0.2", ""},
        {"a stranger naming alice", "a11ce001", "", "127.0.0.9", not_yours},
        {"a stranger with bob's token naming alice", "a11ce001", bob.token(), "127.0.0.9",
         not_yours},
        {"a guessed token", "a11ce001", std::string(32, '0'), "127.0.0.9", not_yours},
        {"an identity nobody holds", "0badf00d", "", "127.0.0.9", not_registered},
        {"not an identity at all", "a11ce001\n", "", "127.0.0.9", not_registered},
    };
    for (const auto& c : cases) {
        const Json reply = test::search(hub, c.peer_id, "plans", c.token, c.source);
        ASSERT_TRUE(reply.is_object()) << c.what;
        if (c.refusal.empty()) {
            EXPECT_EQ(reply["status"], "success") << c.what;
            EXPECT_EQ(reply["results"]["b0b00002"]["files"][0]["path"], test::shared_file_path)
                << c.what;
        } else {
            EXPECT_EQ(reply["status"], "error") << c.what;
            EXPECT_EQ(reply["message"], c.refusal) << c.what;
            EXPECT_FALSE(reply.contains("results")) << c.what;
        }
    }
    // Only the two searches that were alice's asked bob's file server.
    EXPECT_EQ(test::searches_asked(bob.files), 2u);
    EXPECT_TRUE(hub.wait_for_line("Refused search from 127.0.0.9"));
    // Both members are still online and served.
    const Json last = test::search(hub, "b0b00002", "plans", bob.token(), "127.0.0.9");
    EXPECT_EQ(last["status"], "success");
}

TEST(HubSessions, GuessingIdentitiesIsLoggedOncePerSecondAndShutsTheAddressOut) {
    // The defaults: 10 foreign names in 10 s shut the address out for 60 s.
    test::HubProcess hub;
    SharingMember alice(hub, "a11ce001", "alice", "127.0.0.2");
    SharingMember eve(hub, "e5e00003", "eve", "127.0.0.9");
    ASSERT_EQ(alice.reply["status"], "success");

    // Thirty guesses at once, as a guesser would; guess 1 names alice (a member, but not
    // eve's to name), the others nobody.
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> refusals(30);
    std::vector<std::thread> guessers;
    for (std::size_t guess = 0; guess < refusals.size(); ++guess)
        guessers.emplace_back([&, guess] {
            refusals[guess] = test::search(hub, fmt::format("{:08x}", 0xa11ce000 + guess), "plans",
                                           "", "127.0.0.9")
                                  .value("message", "");
        });
    for (auto& t : guessers) t.join();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string shut_out =
        "Too many searches for unknown or other members from your address; refused for 60 "
        "seconds";
    // The first ten counted are refused for what they name, the rest for the address.
    EXPECT_EQ(std::count(refusals.begin(), refusals.end(), shut_out), 20);
    EXPECT_EQ(std::count(refusals.begin(), refusals.end(), not_registered) +
                  std::count(refusals.begin(), refusals.end(), not_yours),
              10);
    EXPECT_TRUE(refusals[1] == not_yours || refusals[1] == shut_out) << refusals[1];
    EXPECT_EQ(test::searches_asked(alice.files), 0u);
    // Each refusal is held back a second, so a guesser's loop cannot spin.
    EXPECT_GE(took, 1.0);

    EXPECT_TRUE(hub.wait_for_line("Refusing searches from 127.0.0.9 for 60 s"));
    // One line per second for the address at most, however fast it asks.
    const std::size_t logged = lines_with(hub, "Refused search from 127.0.0.9");
    EXPECT_GE(logged, 1u);
    EXPECT_LE(logged, 1u + static_cast<std::size_t>(took));

    // Eve's own session, shown by its token, is still served from there; her address alone
    // no longer does, and nobody else is shut out.
    EXPECT_EQ(test::search(hub, "e5e00003", "plans", eve.token(), "127.0.0.9")["status"],
              "success");
    EXPECT_EQ(test::search(hub, "e5e00003", "plans", "", "127.0.0.9")["message"], shut_out);
    EXPECT_EQ(test::search(hub, "a11ce001", "plans", "", "127.0.0.2")["status"], "success");
}

TEST(HubSessions, AShutOutAddressIsServedAgainAfterTheBlock) {
    test::HubProcess::Options options;
    options.extra_args = {"--foreign-limit", "3", "--foreign-window", "30",
                          "--foreign-block", "1", "--refusal-delay",  "0"};
    test::HubProcess hub(options);
    SharingMember alice(hub, "a11ce001", "alice", "127.0.0.2");
    const std::string shut_out =
        "Too many searches for unknown or other members from your address; refused for 1 "
        "seconds";
    for (int guess = 0; guess < 3; ++guess)
        EXPECT_EQ(test::search(hub, "0badf00d", "plans", "", "127.0.0.2")["message"],
                  not_registered);
    // Alice's own address without her token is shut out like any other for the block...
    EXPECT_EQ(test::search(hub, "a11ce001", "plans", "", "127.0.0.2")["message"], shut_out);
    // ...and served again once it is over.
    EXPECT_TRUE(test::wait_for(
        [&] {
            return test::search(hub, "a11ce001", "plans", "", "127.0.0.2")["status"] == "success";
        },
        10s));
}
