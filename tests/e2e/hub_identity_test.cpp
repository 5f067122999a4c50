// What a hostile member or a stranger can make the real hub do: take another's name or
// identity, hold connections without speaking, fill the room's history, starve a search.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/text_search.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"
#include "wire/receive.h"
#include "wire/server_messages.h"

using namespace zandrel;
using test::RawClient;
using test::registered;
using test::repeat;
using wire::Json;

// Each refused name is tried twice, as a stranger's registration and as a rename by bob, because
// both ways must keep names unique. Names that merely look alike count as the same one, so case
// and full-width letters must not get past the check.
TEST(HubIdentity, NamesAreOneMemberEach) {
    test::HubProcess hub;
    RawClient alice(hub), bob(hub);
    ASSERT_EQ(registered(alice, hub, "aaaa0001", "alice")["status"], "success");
    ASSERT_EQ(registered(bob, hub, "bbbb0002", "bob")["status"], "success");
    struct Case {
        std::string nickname, message;
        // Members are initialised in order of declaration, so message must stay above this
        // default, which copies it. A case with two strings expects the same text from both
        // attempts.
        std::string rename_message = message;  // a rename quotes the name taken
    };
    // The escapes are UTF-8: full-width letters, then U+202E, which reverses text direction, then
    // the zero-width space U+200B. A hex escape swallows every hex digit after it, so the letter
    // that follows one here must lie outside a to f.
    const std::vector<Case> refused = {
        {"ALICE", "Nickname already in use", "Nickname 'ALICE' is already in use"},
        {"\xef\xbc\xa1lice", "Nickname already in use",
         "Nickname '\xef\xbc\xa1lice' is already in use"},  // full-width A
        {"System", "The nickname 'System' is reserved"},
        {"\xef\xbd\x93\xef\xbd\x99\xef\xbd\x93tem", "The nickname 'System' is reserved"},
        {"\xef\xbc\xa1\xef\xbc\xa4MIN", "The nickname 'ADMIN' is reserved"},
        {"eve\xe2\x80\xaelive", "Nickname contains invisible or control characters"},
        {"e\xe2\x80\x8bve", "Nickname contains invisible or control characters"},
        {"e\x01ve", "Nickname contains invisible or control characters"},
        {std::string(33, 'e'), "Nickname is longer than 32 characters"},
    };
    // Gives each attempt its own peer id, eeee0000 to eeee0008, so that only the nickname can be
    // the reason for a refusal.
    int n = 0;
    for (const auto& c : refused) {
        RawClient mallory(hub);
        const Json reply = registered(mallory, hub, fmt::format("eeee{:04}", n++), c.nickname);
        EXPECT_EQ(reply["status"], "error") << c.nickname;
        EXPECT_EQ(reply["message"], c.message) << c.nickname;
        // A refused rename leaves bob under his old name, which the next case and the private
        // message below rely on.
        bob.send(wire::make_update_nickname("bbbb0002", c.nickname));
        const Json changed = bob.next("nickname_update_response");
        EXPECT_EQ(changed["status"], "error") << c.nickname;
        EXPECT_EQ(changed["message"], c.rename_message) << c.nickname;
    }
    // 32 two-byte letters make 64 bytes and are accepted, while 33 plain ones were refused: the
    // limit counts characters, not bytes.
    RawClient longest(hub);
    EXPECT_EQ(registered(longest, hub, "ffff0001", repeat("\xc3\xa9", 32))["status"], "success");

    // The one alice still gets what is meant for her.
    bob.send(wire::make_private_message("bob", "alice", "for alice"));
    EXPECT_EQ(alice.next("private_message")["message"], "for alice");
    bob.send(wire::make_get_user_list());
    // Alice, bob and the long name; none of the refused registrations left an entry behind.
    EXPECT_EQ(bob.next("user_list")["users"].size(), 3u);
}

TEST(HubIdentity, ALivePeerIdentityIsNotTakenOverWithoutItsToken) {
    test::HubProcess hub;
    RawClient alice(hub), bob(hub);
    const Json first = registered(alice, hub, "aaaa0001", "alice");
    ASSERT_EQ(first["status"], "success");
    const std::string token = first["session_token"];
    EXPECT_EQ(token.size(), 32u);
    registered(bob, hub, "bbbb0002", "bob");

    RawClient thief(hub);
    // A nickname nobody holds, so the peer id alone causes this refusal.
    const Json stolen = registered(thief, hub, "aaaa0001", "mallory");
    EXPECT_EQ(stolen["status"], "error");
    EXPECT_EQ(stolen["message"], "Peer identity already in use");
    RawClient guesser(hub);
    Json guess = test::register_message(hub, "aaaa0001", "alice");
    // As long as a real token, so its length does not give it away. Here id and name both collide,
    // and the reply reports the name.
    guess["session_token"] = std::string(32, '0');
    guesser.send(guess);
    EXPECT_EQ(guesser.next()["message"], "Nickname already in use");

    // Alice is still the one online.
    bob.send(wire::make_send_chat("bbbb0002", "bob", "still there?"));
    // Bob's line arriving on alice's first connection shows that neither attempt displaced her.
    EXPECT_EQ(alice.next("chat_message")["message"], "still there?");

    // Back on a new connection with her token, alice takes her old, half-open session over.
    RawClient back(hub);
    Json resume = test::register_message(hub, "aaaa0001", "alice");
    resume["session_token"] = token;
    back.send(resume);
    const Json resumed = back.next();
    EXPECT_EQ(resumed["status"], "success");
    // Taking a session over issues a new token, so a client must store the one from the latest
    // reply.
    EXPECT_NE(resumed["session_token"], token);
    EXPECT_TRUE(test::closed_by_hub(alice.socket, 5));
    bob.send(wire::make_private_message("bob", "alice", "welcome back"));
    EXPECT_EQ(back.next("private_message")["message"], "welcome back");
    // The token would let whoever reads the hub's output take the session over, so no line may
    // contain it.
    for (const auto& line : hub.lines()) EXPECT_EQ(line.text.find(token), std::string::npos);
}

// The one test that waits out the default time to register.
TEST(HubIdentity, StrangersWhoNeverRegisterAreCappedAndDropped) {
    test::HubProcess::Options options;
    options.extra_args = {"--max-per-address", "8"};
    test::HubProcess hub(options);
    // One byte each: the 30 s to register count from accept, not from the last byte.
    std::vector<net::TcpSocket> strangers;
    for (int i = 0; i < 8; ++i) {
        strangers.push_back(test::connect_from("127.0.0.3", hub.port()));
        strangers.back().send_all("{");
    }
    auto one_too_many = test::connect_from("127.0.0.3", hub.port());
    // Five seconds is far below the time to register, so a close this early comes from the cap and
    // not from the timeout.
    EXPECT_TRUE(test::closed_by_hub(one_too_many, 5));
    // Someone else is served meanwhile.
    auto other = test::connect_from("127.0.0.4", hub.port());
    other.send_all(wire::dumps(test::register_message(hub, "aaaa0001", "alice")));
    const Json reply = wire::decode_message(wire::receive_complete_message(other, 5)).value();
    EXPECT_EQ(reply["status"], "success");
    // The wait must exceed the 30 s limit; 40 leaves a margin.
    for (auto& s : strangers) EXPECT_TRUE(test::closed_by_hub(s, 40));
}

TEST(HubIdentity, BigLinesStayWithTheirSender) {
    test::HubProcess::Options options;
    options.extra_args = {"--chat-burst", "100000"};  // one member streams lines by the dozen
    test::HubProcess hub(options);
    RawClient alice(hub), bob(hub);
    registered(alice, hub, "aaaa0001", "alice");
    registered(bob, hub, "bbbb0002", "bob");
    const std::string smiley = "\xf0\x9f\x98\x80";  // twelve bytes on the wire
    // One character over the limit. Each smiley is four bytes in memory, so a limit counted in
    // bytes would already refuse 1025 of them.
    alice.send(wire::make_send_chat("aaaa0001", "alice", repeat(smiley, 4097)));
    const Json refused = alice.next();
    EXPECT_EQ(refused["status"], "error");
    EXPECT_EQ(refused["message"], "Chat message longer than 4096 characters");
    // The longest allowed lines, enough of them to outgrow the history's bytes.
    for (int i = 0; i < 60; ++i)
        alice.send(wire::make_send_chat("aaaa0001", "alice", repeat(smiley, 4096)));
    alice.send(wire::make_send_chat("aaaa0001", "alice", "last"));
    // The first line bob gets is 16384 bytes, a full 4096 smileys, so the refused one of 4097
    // never reached him.
    EXPECT_EQ(bob.next("chat_message")["message"].get<std::string>().size(), 4096u * 4);
    Json last;
    // Also ends when nothing more arrives, since next then returns no object; the check below
    // fails in that case.
    while ((last = bob.next("chat_message")).is_object() && last["message"] != "last") {
    }
    EXPECT_EQ(last["message"], "last");

    // A newcomer still gets a history that fits, and stays.
    RawClient carol(hub);
    ASSERT_EQ(registered(carol, hub, "cccc0003", "carol")["status"], "success");
    carol.send(wire::make_get_chat_history());
    const Json history = carol.next("chat_history", 10);
    ASSERT_TRUE(history.is_object());
    // 61 lines were accepted, so fewer than 60 means old ones were discarded, and the check below
    // shows that the newest is kept.
    EXPECT_LT(history["messages"].size(), 60u);
    EXPECT_EQ(history["messages"].back()["message"], "last");
    carol.send(wire::make_get_user_list());
    EXPECT_EQ(carol.next("user_list")["users"].size(), 3u);
}

TEST(HubIdentity, AnHonestBigSearchIsAnsweredUpToTheRecordCap) {
    test::HubProcess::Options options;
    // All the members connect from one address, so the cap per address has to be above 250.
    options.extra_args = {"--max-per-address", "1000"};
    test::HubProcess hub(options);
    // One file server plays 250 peers, each with 500 matches of long paths.
    constexpr int peers = 250, matches = 500;
    // Each record carries over 400 bytes of path, so one peer's answer exceeds 200 KB.
    Json files = Json::array();
    for (int i = 0; i < matches; ++i)
        files.push_back(Json{{"path", fmt::format("/srv/share/{}/{:0>200}.mp3", i, i)},
                             {"size", 1000 + i},
                             {"relative_path", fmt::format("{:0>200}.mp3", i)},
                             {"type", "file"}});
    const std::string answer = wire::dumps(Json{{"status", "success"}, {"files", files}});
    // The backlog of 512 leaves room for all 250 connections to queue while eight threads accept
    // them.
    auto listener = net::TcpListener::bind("127.0.0.1", 0, 512);
    std::atomic<bool> stop{false};
    // Several at once: the hub asks every peer together, and gives each 5 s to answer.
    std::vector<std::thread> servers;
    for (int t = 0; t < 8; ++t)
        servers.emplace_back([&] {
            while (!stop) {
                try {
                    auto s = listener.accept();
                    wire::receive_complete_message(s, 5);
                    s.send_all(answer);
                } catch (const std::exception&) {
                }
            }
        });
    std::vector<std::unique_ptr<RawClient>> members;
    for (int i = 0; i < peers; ++i) {
        members.push_back(std::make_unique<RawClient>(hub));
        ASSERT_EQ(registered(*members.back(), hub, fmt::format("{:08x}", i), fmt::format("p{}", i),
                             listener.port())["status"],
                  "success");
    }
    RawClient seeker(hub);
    registered(seeker, hub, "5eec0001", "seeker", 40009);
    auto s = net::TcpSocket::connect(hub.host(), hub.port(), 5);
    s.set_timeout(30);
    s.send_all(wire::dumps(Json{{"command", "search"}, {"query", "mp3"}, {"peer_id", "5eec0001"}}));
    const Json reply = test::read_search_reply(s);
    // Set before the shutdown: the threads swallow the error from accept and leave only on seeing
    // this flag.
    stop = true;
    listener.shutdown();
    for (auto& t : servers) t.join();
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["status"], "success");
    std::size_t records = 0;
    for (const auto& [peer, entry] : reply["results"].items()) records += entry["files"].size();
    // 250 peers offer 125000 records and the reply holds exactly 100000: reaching the cap shortens
    // a search but does not fail it.
    EXPECT_EQ(records, 100000u);
    EXPECT_TRUE(hub.wait_for_line("reached 100000 records"));
}
