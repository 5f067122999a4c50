// zandrel-hub speaking the server protocol with raw clients on loopback.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/scripted_peer.h"
#include "fixtures/sharing_member.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"
#include "wire/message.h"
#include "wire/receive.h"
#include "wire/server_messages.h"

using namespace zandrel;
using namespace std::chrono_literals;
using wire::Json;

using test::RawClient;
using test::registered;

// Every case runs against the same hub, so the refusals also show that they leave nothing behind:
// carol is refused seven times and is then accepted under the same nickname.
TEST(Hub, RegistrationIsCheckedAndAnswered) {
    test::HubProcess hub;
    // peer_id comes last and has a default, so rows about the key or the nickname can leave it out
    // and still send a well-formed identity.
    struct Case {
        std::string key, nickname, status, message;
        std::string peer_id = "1d000000";
    };
    const std::string no_hex_digits = "Peer identity must be 8 lowercase hexadecimal digits";
    // Each refused row breaks one thing. "aDmIn" is refused with the name in capitals, so case
    // does not get round the reservation, and a nickname of spaces counts as missing. The
    // identities are, in turn, upper case, seven digits, nine digits, a letter past f, a space, a
    // newline and a NUL byte. That last literal is split because "\0002" would be read as the
    // escape \000 followed by 2, and its length of 8 is given because a plain C string would end
    // at the NUL.
    const std::vector<Case> cases = {
        {hub.key(), "alice", "success", "", "1d000001"},
        {"ffffffffffffffffffffffffffffffff", "bob", "error", "Invalid security key"},
        {hub.key(), "aDmIn", "error", "The nickname 'ADMIN' is reserved"},
        {hub.key(), "   ", "error", "Nickname is required"},
        {hub.key(), "carol", "error", "Missing peer identity", ""},
        {hub.key(), "carol", "error", no_hex_digits, "1D000002"},
        {hub.key(), "carol", "error", no_hex_digits, "1d00002"},
        {hub.key(), "carol", "error", no_hex_digits, "1d0000023"},
        {hub.key(), "carol", "error", no_hex_digits, "1d00000g"},
        {hub.key(), "carol", "error", no_hex_digits, "1d00 002"},
        {hub.key(), "carol", "error", no_hex_digits, "1d000\n02"},
        {hub.key(), "carol", "error", no_hex_digits,
         std::string("1d00\0"
                     "002",
                     8)},
        {hub.key(), "carol", "success", "", "1d000002"},
    };
    for (const auto& c : cases) {
        // A fresh connection for each case, so no registration can be affected by an earlier one
        // on the same socket.
        RawClient client(hub);
        client.send(wire::make_register(c.peer_id, c.nickname, 40001, "", {}, c.key));
        const Json reply = client.next();
        ASSERT_TRUE(reply.is_object()) << c.nickname;
        EXPECT_EQ(reply["status"], c.status) << c.nickname << " " << c.peer_id;
        // An empty message in the table means that the text of the reply is left open, not that it
        // must be empty.
        if (!c.message.empty()) {
            EXPECT_EQ(reply["message"], c.message) << c.peer_id;
        }
    }
    // The security key must not show up in the hub's output. This comes after the loop so that
    // both accepted and refused registrations have had their chance to print it.
    for (const auto& line : hub.lines()) EXPECT_EQ(line.text.find(hub.key()), std::string::npos);
}

TEST(Hub, RelaysTheRoomPrivateMessagesAndPresence) {
    test::HubProcess hub;
    RawClient alice(hub), bob(hub);
    ASSERT_EQ(registered(alice, hub, "aaaa0001", "alice")["status"], "success");
    ASSERT_EQ(registered(bob, hub, "bbbb0002", "bob")["status"], "success");
    // Alice registered first, so she is the one who is told of the other's arrival.
    EXPECT_EQ(alice.next("user_joined")["nickname"], "bob");

    // The sender is the registered nickname, not what the message claims.
    alice.send(wire::make_send_chat("aaaa0001", "mallory", "hi {there"));
    const Json relayed = bob.next("chat_message");
    EXPECT_EQ(relayed["nickname"], "alice");
    // The text holds a brace that is never closed. Code that finds the end of a message by
    // counting braces must leave out those inside strings, or it would wait here for more input.
    EXPECT_EQ(relayed["message"], "hi {there");
    EXPECT_EQ(relayed["timestamp"].get<std::string>().size(), 8u);
    // The sender gets her own line back from the hub, just as the rest of the room does.
    EXPECT_EQ(alice.next("chat_message")["message"], "hi {there");

    bob.send(wire::make_private_message("bob", "alice", "psst"));
    const Json pm = alice.next("private_message");
    EXPECT_EQ(pm["from"], "bob");
    EXPECT_EQ(pm["message"], "psst");

    bob.send(wire::make_get_user_list());
    const Json users = bob.next("user_list");
    // The list includes the member who asks: bob sees himself and alice.
    ASSERT_EQ(users["users"].size(), 2u);

    RawClient carol(hub);
    ASSERT_EQ(registered(carol, hub, "cccc0003", "carol")["status"], "success");
    carol.send(wire::make_get_chat_history());
    const Json history = carol.next("chat_history");
    // Carol joined after the talk and still gets alice's line. The count of one also shows that
    // bob's private message is kept out of the history.
    ASSERT_EQ(history["messages"].size(), 1u);
    EXPECT_EQ(history["messages"][0]["nickname"], "alice");

    carol.send(wire::make_disconnect("cccc0003"));
    EXPECT_EQ(alice.next("user_left")["nickname"], "carol");
}

TEST(Hub, AListAskedForByItsVersionIsAnsweredUnchangedUntilItChanges) {
    test::HubProcess hub;
    RawClient alice(hub), bob(hub);
    // The registration reply is where the hub tells a member that it can ask for the list by
    // version.
    EXPECT_EQ(registered(alice, hub, "aaaa0001", "alice")["list_versions"], true);
    // The list changes once the hub has checked alice's port.
    ASSERT_TRUE(hub.wait_for_line("alice (aaaa0001) cannot be reached"));

    // Asked as the base protocol asks: the list without a version.
    alice.send(wire::make_get_user_list());
    const Json plain = alice.next("user_list");
    ASSERT_TRUE(plain.is_object());
    EXPECT_FALSE(plain.contains("list_version"));

    // Asked by a member that holds no list yet: the same list, its version last.
    Json ask = wire::make_get_user_list();
    ask["list_version"] = "";
    alice.send(ask);
    const Json first = alice.next("user_list");
    ASSERT_TRUE(first.is_object());
    ASSERT_TRUE(first["list_version"].is_string());
    EXPECT_FALSE(first["list_version"].get<std::string>().empty());
    EXPECT_EQ(first["users"], plain["users"]);
    // This depends on Json keeping keys in the order they arrived. Sorted by name, "users" would
    // come after "list_version" and the check would fail.
    EXPECT_EQ(std::prev(first.end()).key(), "list_version");

    // Asked by that version: a short reply, and nothing else.
    ask["list_version"] = first["list_version"];
    alice.send(ask);
    // next() is called without a name here, and the whole object is compared, so a full list or an
    // extra field would fail the test.
    EXPECT_EQ(alice.next(),
              (Json{{"command", "user_list_unchanged"}, {"list_version", first["list_version"]}}));

    // A join changes the list and its version.
    registered(bob, hub, "bbbb0002", "bob");
    ASSERT_TRUE(alice.next("user_joined").is_object());
    // ask still carries the version from before bob joined. It is now out of date, so the same
    // request gets the full list again.
    alice.send(ask);
    const Json changed = alice.next("user_list");
    ASSERT_TRUE(changed.is_object());
    EXPECT_EQ(changed["users"].size(), 2u);
    EXPECT_NE(changed["list_version"], first["list_version"]);
}

TEST(Hub, NicknameChangesAndFolderUpdates) {
    test::HubProcess hub;
    RawClient alice(hub), bob(hub);
    registered(alice, hub, "aaaa0001", "alice");
    registered(bob, hub, "bbbb0002", "bob");
    struct Case {
        std::string wanted, status;
    };
    // The refused names come first and the accepted one last. The success reply then names "alice"
    // as the old nickname, which shows that neither refusal changed it.
    for (const auto& c :
         std::vector<Case>{{"Admin", "error"}, {"bob", "error"}, {"alicia", "success"}}) {
        alice.send(wire::make_update_nickname("aaaa0001", c.wanted));
        const Json r = alice.next("nickname_update_response");
        EXPECT_EQ(r["status"], c.status) << c.wanted;
        if (c.status == "success") {
            EXPECT_EQ(r["old_nickname"], "alice");
            EXPECT_EQ(r["new_nickname"], "alicia");
        } else {
            EXPECT_FALSE(r["message"].get<std::string>().empty());
        }
    }
    // The reply counts the folders, in the singular for one.
    const std::vector<std::pair<std::vector<std::string>, std::string>> folder_cases{
        {{"/x", "/y"}, "2 folders registered"}, {{"/x"}, "1 folder registered"}};
    // "/x" is in both updates. The second reply counts 1 folder, so an update replaces the earlier
    // list; merging the two would have given 2.
    for (const auto& [folders, message] : folder_cases) {
        alice.send(wire::make_update_folders("aaaa0001", folders));
        const Json reply = alice.next();
        EXPECT_EQ(reply["status"], "success");
        EXPECT_EQ(reply["message"], message);
        // The reply carries no name to wait for, which is why it is read with a plain next().
        EXPECT_FALSE(reply.contains("type") || reply.contains("command"));
    }
}

TEST(Hub, SurvivesBadClients) {
    test::HubProcess::Options options;
    options.extra_args = {"--chat-burst", "100000"};  // one member streams lines by the thousand
    test::HubProcess hub(options);
    {
        RawClient junk(hub);
        junk.send_raw("this is not json {\"a\": }");
        // The length is passed because the first byte is NUL: built from the bare literal, the
        // string would be empty and nothing would be sent.
        junk.send_raw(std::string("\x00\xff\xfe", 3));
    }
    {
        // Registered, then gone without a word.
        RawClient vanishing(hub);
        registered(vanishing, hub, "dead0001", "ghost");
        // No disconnect message is sent first, so the hub has only the closed connection to go by.
        vanishing.socket.close();
    }
    RawClient alice(hub);
    ASSERT_EQ(registered(alice, hub, "aaaa0001", "alice")["status"], "success");
    // Two messages in one write are both answered.
    alice.send_raw(wire::dumps(wire::make_get_user_list()) +
                   wire::dumps(wire::make_get_chat_history()));
    EXPECT_TRUE(alice.next("user_list").is_object());
    EXPECT_TRUE(alice.next("chat_history").is_object());

    // A client that never reads does not hold up the room.
    RawClient sleeper(hub);
    // A small receive buffer lets the kernel hold less unread data for the sleeper, so the lines
    // pile up in the hub sooner.
    const int small = 4096;
    ::setsockopt(sleeper.socket.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    registered(sleeper, hub, "5ee90001", "sleeper");
    RawClient talker(hub);
    registered(talker, hub, "7a1c0001", "talker");
    // The talker's own lines come back to it, so something must read them, or the talker would
    // become a second client that never reads. The catch is needed because an exception that
    // leaves a thread's function ends the whole process.
    std::thread drain([&] {
        char buffer[65536];
        try {
            while (talker.socket.recv_some(buffer, sizeof buffer) > 0) {
            }
        } catch (const std::exception&) {
        }
    });
    // More than the hub queues for one client, so the sleeper is dropped on the way, while
    // alice, who reads, gets every line.
    const std::string big(4000, 'x');
    talker.socket.set_timeout(30);
    // 4800 lines of 4000 characters make 19.2 million bytes of text for each member, before the
    // JSON around it.
    const int count = 4800;
    // Written by the listening thread and read by the sending loop, hence atomic.
    std::atomic<int> seen{0};
    // The loop also ends when next() yields no object, so a lost line shows up as a low count
    // below instead of a test that hangs.
    std::thread listen([&] {
        while (seen < count && alice.next("chat_message", 10).is_object()) ++seen;
    });
    // The sender is paced by what alice has read: at i = 500 it waits until seen is at least 1, at
    // i = 501 until it is 2. Without this, alice could fall behind and be treated like the
    // sleeper.
    for (int i = 0; i < count; ++i) {
        // Never more than alice's queue holds in flight, however slowly this process reads.
        test::wait_for([&] { return i - seen < 500; }, 20s);
        talker.send(wire::make_send_chat("7a1c0001", "talker", big));
    }
    // Joined before the count is compared, so seen has its final value.
    listen.join();
    EXPECT_EQ(seen, count);
    // Dropped either for its queue or for a write that made no progress for 10 s.
    EXPECT_TRUE(hub.wait_for_line("sleeper (5ee90001) left", std::chrono::seconds(25)));
    // Shutting down wakes the blocked read in the drain thread while the descriptor stays valid.
    // The socket must not be closed until that thread has been joined.
    talker.socket.shutdown_both();
    drain.join();
}

TEST(Hub, SearchAsksEveryPeerAndAnswersWithALength) {
    test::HubProcess::Options options;
    options.peer_timeout = 1.0;
    test::HubProcess hub(options);

    // Two peers' file servers: one answers, one never does.
    auto answering = net::TcpListener::bind("127.0.0.1", 0);
    // Port 0 lets the system pick a free port, which is then registered through port(). Since this
    // socket listens, the kernel completes connections to it even when nobody accepts them, so the
    // hub connects and then waits for an answer.
    auto silent = net::TcpListener::bind("127.0.0.1", 0);
    std::atomic<bool> asked{false};
    // First the hub's check of the port after the registration, then the search.
    std::thread answer([&] {
        for (int i = 0; i < 2; ++i) {
            auto s = answering.accept();
            const auto request = Json::parse(wire::receive_complete_message(s, 5));
            // Overwritten for each request, so the value left at the end is that of the second
            // one, which must be the search.
            asked = request["command"] == "search_files" && request["query"] == "song";
            s.send_all(wire::dumps(Json{{"status", "success"},
                                        {"files", Json::array({Json{{"path", "/m/song.mp3"},
                                                                    {"size", 5},
                                                                    {"relative_path", "song.mp3"},
                                                                    {"type", "file"}}})}}));
        }
    });
    // Holds the hub's check of its port, unanswered, until the search has been answered.
    std::promise<void> searched;
    std::thread hold([&, done = searched.get_future()] {
        auto s = silent.accept();
        done.wait();
    });

    RawClient p1(hub), p2(hub), searcher(hub);
    registered(p1, hub, "9ee10001", "one", answering.port());
    registered(p2, hub, "9ee10002", "two", silent.port());
    registered(searcher, hub, "5eec0001", "seeker", 40009);
    // Both port checks must be over before the search starts. Otherwise the answering thread could
    // take the two requests in the wrong order, and the time measured below could include a check.
    ASSERT_TRUE(hub.wait_for_line("one (9ee10001) is reachable"));
    ASSERT_TRUE(hub.wait_for_line("two (9ee10002) cannot be reached"));

    // The search travels on a connection of its own that never registers; the peer_id in the
    // request is what ties it to the seeker.
    auto s = net::TcpSocket::connect(hub.host(), hub.port(), 5);
    s.set_timeout(10);
    const auto started = std::chrono::steady_clock::now();
    s.send_all(
        wire::dumps(Json{{"command", "search"}, {"query", "song"}, {"peer_id", "5eec0001"}}));
    unsigned char prefix[4];
    ASSERT_EQ(s.recv_exact(prefix, 4), 4u);
    // Taken as soon as the length has arrived, so it covers the hub's whole wait for the peers but
    // not the reading of the body.
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The length is sent with its highest byte first: a prefix of 0, 0, 1, 44 means 256 + 44 = 300
    // bytes. Each byte is widened before the shift so that no bits are lost.
    const std::size_t length = (std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
                               (std::size_t{prefix[2]} << 8) | prefix[3];
    std::string body(length, '\0');
    ASSERT_EQ(s.recv_exact(body.data(), length), length);
    const Json reply = Json::parse(body);
    EXPECT_EQ(reply["status"], "success");
    ASSERT_TRUE(reply["results"].contains("9ee10001"));
    // A peer that did not answer has no entry at all, not an empty one, and the searcher's own
    // identity is left out as well.
    EXPECT_FALSE(reply["results"].contains("9ee10002"));
    EXPECT_FALSE(reply["results"].contains("5eec0001"));
    const Json& entry = reply["results"]["9ee10001"];
    EXPECT_EQ(entry["address"], Json::array({"127.0.0.1", answering.port()}));
    EXPECT_EQ(entry["nickname"], "one");
    EXPECT_EQ(entry["files"][0]["path"], "/m/song.mp3");
    EXPECT_TRUE(asked);
    EXPECT_LT(waited, 2.5);  // the silent peer is given up after its time-out
    answer.join();
    // Releases the holding thread, which keeps its connection open until now; joining it before
    // this would block forever.
    searched.set_value();
    hold.join();

    // Someone who is not registered gets no results.
    auto stranger = net::TcpSocket::connect(hub.host(), hub.port(), 5);
    stranger.set_timeout(5);
    stranger.send_all(
        wire::dumps(Json{{"command", "search"}, {"query", "song"}, {"peer_id", "0b0d1e00"}}));
    ASSERT_EQ(stranger.recv_exact(prefix, 4), 4u);
    // The two low bytes are enough for a body of up to 65535 bytes, and the error reply is short.
    const std::size_t n2 = (std::size_t{prefix[2]} << 8) | prefix[3];
    std::string body2(n2, '\0');
    stranger.recv_exact(body2.data(), n2);
    EXPECT_EQ(Json::parse(body2)["status"], "error");
}

TEST(Hub, ReportsTheRegisteredExternalAddressWhenAskedTo) {
    test::HubProcess::Options options;
    options.extra_args = {"--report-address", "external"};
    test::HubProcess hub(options);
    auto files = net::TcpListener::bind("127.0.0.1", 0);
    // First the hub's check of the port after the registration, then the search.
    std::thread answer([&] {
        for (int i = 0; i < 2; ++i) {
            auto s = files.accept();
            // The request is read but not looked at, since the port check and the search get the
            // same answer here.
            wire::receive_complete_message(s, 5);
            s.send_all(wire::dumps(Json{
                {"status", "success"},
                {"files",
                 Json::array({Json{
                     {"path", "/a"}, {"size", 1}, {"relative_path", "a"}, {"type", "file"}}})}}));
        }
    });
    RawClient peer(hub), searcher(hub);
    registered(peer, hub, "9ee10001", "one", files.port());  // registers 203.0.113.9
    // Makes sure the port check has used up the first accept, leaving the second one for the
    // search.
    ASSERT_TRUE(hub.wait_for_line("one (9ee10001) is reachable"));
    registered(searcher, hub, "5eec0001", "seeker", 40009);

    auto s = net::TcpSocket::connect(hub.host(), hub.port(), 5);
    s.set_timeout(10);
    s.send_all(wire::dumps(Json{{"command", "search"}, {"query", "a"}, {"peer_id", "5eec0001"}}));
    unsigned char prefix[4];
    ASSERT_EQ(s.recv_exact(prefix, 4), 4u);
    const std::size_t length = (std::size_t{prefix[2]} << 8) | prefix[3];
    std::string body(length, '\0');
    ASSERT_EQ(s.recv_exact(body.data(), length), length);
    const Json reply = Json::parse(body);
    // Only the host differs from the default behaviour: the port is still the one the peer
    // registered.
    EXPECT_EQ(reply["results"]["9ee10001"]["address"], Json::array({"203.0.113.9", files.port()}));
    answer.join();
    // The user list names the same place for browsing, beside the connection's own address.
    searcher.send(wire::make_get_user_list());
    const Json users = searcher.next("user_list")["users"];
    ASSERT_TRUE(users.is_array());
    // Looked up by nickname because the list also holds the seeker and its order is not relied on.
    // The result is compared with end() before it is dereferenced.
    const auto one = std::find_if(users.begin(), users.end(),
                                  [](const Json& u) { return u.value("nickname", "") == "one"; });
    ASSERT_NE(one, users.end());
    EXPECT_EQ((*one)["address"], "127.0.0.1");
    EXPECT_EQ((*one)["file_address"], "203.0.113.9");
    EXPECT_EQ((*one)["port"], files.port());
}

TEST(Hub, PeerAnswersOfTheWrongShapeLeaveTheSearchToTheOthers) {
    test::HubProcess hub;
    const std::string good = wire::dumps(Json{
        {"status", "success"},
        {"files", Json::array({Json{
                      {"path", "/m/song.mp3"}, {"size", 5}, {"relative_path", "song.mp3"}}})}});
    // Valid JSON, but not the answer a peer gives: each must cost only that peer's matches.
    const std::vector<std::string> wrong = {R"({"status": 1, "files": []})",
                                            R"({"status": null, "files": []})",
                                            R"({"status": ["success"]})",
                                            R"({"status": "success", "files": {"a": 1}})",
                                            R"({"status": "success", "files": "song.mp3"})",
                                            R"(["success"])",
                                            R"("success")",
                                            R"(5)"};
    test::ScriptedPeer answering({{good}});
    std::vector<std::unique_ptr<test::ScriptedPeer>> odd;
    std::vector<std::unique_ptr<RawClient>> members;
    for (std::size_t i = 0; i < wrong.size(); ++i) {
        odd.push_back(std::make_unique<test::ScriptedPeer>(test::ScriptedReply{{wrong[i]}}));
        members.push_back(std::make_unique<RawClient>(hub));
        // The index is padded to four hexadecimal digits, so i = 7 gives "0dd00007", the eight
        // lowercase digits that registration demands.
        registered(*members.back(), hub, fmt::format("0dd0{:04x}", i), fmt::format("odd{}", i),
                   odd.back()->port());
    }
    RawClient one(hub), searcher(hub);
    registered(one, hub, "9ee10001", "one", answering.port());
    registered(searcher, hub, "5eec0001", "seeker", 40009);

    auto s = net::TcpSocket::connect(hub.host(), hub.port(), 5);
    // Longer than the hub waits for any peer: an answer must come, whatever the others sent.
    s.set_timeout(20);
    s.send_all(
        wire::dumps(Json{{"command", "search"}, {"query", "song"}, {"peer_id", "5eec0001"}}));
    const Json reply = test::read_search_reply(s);
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["status"], "success");
    // Exactly one entry: an odd peer must not appear even with an empty list of files. The full
    // reply is printed if one does.
    EXPECT_EQ(reply["results"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["results"]["9ee10001"]["files"][0]["path"], "/m/song.mp3");
    // Shows that the odd peers are absent because their answers were rejected, not because they
    // were left out, and that the hub did not ask any of them twice.
    for (const auto& peer : odd) EXPECT_EQ(test::searches_asked(*peer), 1u);
    // A type error raised by one of these answers must not have brought the hub down after it
    // replied.
    EXPECT_TRUE(hub.running());
}
