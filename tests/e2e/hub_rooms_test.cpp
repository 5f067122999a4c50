// Named rooms on the real zandrel-hub, with scripted members on loopback: who hears of a
// join, a leave, a line, a new nickname and a member gone; what a newcomer is told; the
// bounds; and a member built to the base protocol, which hears nothing of any room.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "wire/room_messages.h"
#include "wire/server_messages.h"

using namespace zandrel;
using test::RawClient;
using wire::Json;

namespace {

using Names = std::vector<std::string>;

// A member of our hub: registered, with its identity for the requests it sends.
struct Member {
    Member(const test::HubProcess& hub, std::string id, const std::string& nickname)
        : client(hub), peer_id(std::move(id)) {
        reply = test::registered(client, hub, peer_id, nickname);
    }
    Json join(const std::string& room) {
        client.send(wire::make_join_room(peer_id, room));
        return next_room_reply();
    }
    void say(const std::string& room, const std::string& text) {
        client.send(wire::make_room_message(peer_id, room, text));
    }
    // The next room_joined, room_left or room_refused.
    Json next_room_reply() {
        for (;;) {
            Json m = client.next();
            if (m.is_null()) return m;
            const auto kind = wire::classify_room_push(m);
            if (kind == wire::RoomPushKind::room_joined || kind == wire::RoomPushKind::room_left ||
                kind == wire::RoomPushKind::room_refused)
                return m;
        }
    }
    // The members of `room` in the next room_members that names it.
    Names next_members(const std::string& room) {
        for (;;) {
            const Json m = client.next("room_members");
            if (m.is_null()) return {"(none came)"};
            const auto read = wire::read_room_members(m);
            if (read.room == room) return read.members;
        }
    }
    // Everything that comes before the public line `marker`.
    std::vector<Json> until_public_line(const std::string& marker) {
        std::vector<Json> seen;
        for (;;) {
            Json m = client.next();
            if (m.is_null() || (m.value("type", "") == "chat_message" && m["message"] == marker))
                return seen;
            seen.push_back(std::move(m));
        }
    }

    RawClient client;
    std::string peer_id;
    Json reply;
};

test::HubProcess::Options with_args(std::vector<std::string> args) {
    test::HubProcess::Options options;
    options.extra_args = std::move(args);
    return options;
}

}  // namespace

TEST(HubNamedRooms, JoinsLeavesAndLinesReachTheRoomsMembersOnly) {
    test::HubProcess hub;
    Member alice(hub, "aaaa0001", "alice"), bob(hub, "bbbb0002", "bob"),
        carol(hub, "cccc0003", "carol");
    ASSERT_EQ(alice.reply["status"], "success");
    EXPECT_TRUE(wire::offers_rooms(alice.reply));

    const auto first = wire::read_room_joined(alice.join("Jazz"));
    EXPECT_EQ(first.room, "Jazz");
    EXPECT_EQ(first.members, Names{"alice"});
    EXPECT_TRUE(first.history.empty());

    EXPECT_EQ(wire::read_room_joined(bob.join(" jazz ")).members, (Names{"alice", "bob"}));
    EXPECT_EQ(alice.next_members("Jazz"), (Names{"alice", "bob"}));

    // The sender's own nickname and the hub's time, whatever the request claims.
    Json claimed = wire::make_room_message(bob.peer_id, "JAZZ", "hello room");
    claimed["nickname"] = "carol";
    bob.client.send(claimed);
    const auto line = wire::read_room_line(alice.client.next("room_message"));
    EXPECT_EQ(line.room, "Jazz");
    EXPECT_EQ(line.line.nickname, "bob");
    EXPECT_EQ(line.line.message, "hello room");
    EXPECT_TRUE(std::regex_match(line.line.timestamp, std::regex("\\d\\d:\\d\\d:\\d\\d")));

    // carol is in no room: a line to Jazz is refused and reaches nobody.
    carol.say("Jazz", "let me in");
    const auto refused = wire::read_room_refused(carol.next_room_reply());
    EXPECT_EQ(refused.room, "Jazz");
    EXPECT_EQ(refused.message, "You are not in this room");

    alice.say("Jazz", std::string(4097, 'x'));
    const auto too_long = wire::read_room_refused(alice.next_room_reply());
    EXPECT_EQ(too_long.message, "Chat message longer than 4096 characters");

    bob.client.send(wire::make_leave_room(bob.peer_id, "Jazz"));
    EXPECT_EQ(wire::read_room_left(bob.next_room_reply()), "Jazz");
    EXPECT_EQ(alice.next_members("Jazz"), Names{"alice"});

    // What each heard, up to a public line: the sender and carol no room line, bob nothing
    // after it left.
    alice.say("Jazz", "anyone?");
    carol.client.send(wire::make_send_chat(carol.peer_id, "carol", "marker"));
    for (Member* m : {&alice, &bob, &carol})
        for (const auto& seen : m->until_public_line("marker"))
            EXPECT_NE(seen.value("command", ""), "room_message") << seen.dump();
}

TEST(HubNamedRooms, ANewcomerGetsTheRoomsLastLinesAndThePublicRoomNone) {
    test::HubProcess hub(with_args({"--history", "3", "--chat-burst", "20"}));
    Member alice(hub, "aaaa0001", "alice"), bob(hub, "bbbb0002", "bob");
    alice.join("Jazz");
    for (int i = 1; i <= 5; ++i) alice.say("Jazz", "line " + std::to_string(i));
    // Lines of 4,096 characters, nearly all of twelve bytes each on the wire (a surrogate pair
    // written out): 128 KiB hold two of them.
    alice.join("Long");
    std::string long_line;
    for (int i = 0; i < 4095; ++i) long_line += "\U0001F3B7";
    for (int i = 1; i <= 3; ++i) alice.say("Long", long_line + std::to_string(i));
    // Lines are handled in order: the join after them sees all five sent.
    alice.client.send(wire::make_room_list_request(alice.peer_id));
    ASSERT_FALSE(alice.client.next("room_list").is_null());

    const auto joined = wire::read_room_joined(bob.join("jazz"));
    ASSERT_EQ(joined.history.size(), 3u);
    EXPECT_EQ(joined.history[0].message, "line 3");
    EXPECT_EQ(joined.history[2].message, "line 5");
    EXPECT_EQ(joined.history[2].nickname, "alice");

    const auto long_lines = wire::read_room_joined(bob.join("Long")).history;
    ASSERT_EQ(long_lines.size(), 2u) << "the byte bound, not the three lines";
    EXPECT_EQ(long_lines[1].message, long_line + "3");

    bob.client.send(wire::make_get_chat_history());
    EXPECT_EQ(bob.client.next("chat_history")["messages"], Json::array());
}

TEST(HubNamedRooms, NamesAreMadeVisibleAndCutAndRoomsAreBounded) {
    // Room requests come from a bucket of 64; a fast refill lets one member make many rooms.
    test::HubProcess hub(with_args({"--chat-rate", "10000"}));
    Member alice(hub, "aaaa0001", "alice");

    struct Case {
        const char* requested;
        const char* answer;  // the room named in the reply
        const char* refusal;
    };
    const Case cases[] = {
        {"tab\there", "tab\\there", nullptr},
        {"esc\x1b[31mred", "esc\\u001b[31mred", nullptr},
        {"0123456789012345678901234567890123456789", "01234567890123456789012345678901", nullptr},
        {" \t ", "", "Invalid room name"},
    };
    for (const auto& c : cases) {
        const Json reply = alice.join(c.requested);
        EXPECT_EQ(reply["room"], c.answer) << c.requested;
        EXPECT_EQ(reply["command"], c.refusal ? "room_refused" : "room_joined") << c.requested;
        if (c.refusal) {
            EXPECT_EQ(reply["message"], c.refusal) << c.requested;
        }
    }

    for (std::size_t i = 3; i < wire::max_rooms_per_member; ++i)
        ASSERT_EQ(alice.join("a" + std::to_string(i))["command"], "room_joined") << i;
    const Json past = alice.join("one too many");
    EXPECT_EQ(past["command"], "room_refused");
    EXPECT_EQ(past["message"], "You are in too many rooms");

    // Seven more members fill the hub to 500 rooms.
    std::vector<std::unique_ptr<Member>> crowd;
    std::size_t rooms = wire::max_rooms_per_member;
    for (int m = 0; rooms < wire::max_rooms; ++m) {
        crowd.push_back(std::make_unique<Member>(hub, "dddd000" + std::to_string(m),
                                                 "crowd" + std::to_string(m)));
        for (std::size_t i = 0; i < wire::max_rooms_per_member && rooms < wire::max_rooms;
             ++i, ++rooms)
            ASSERT_EQ(crowd.back()->join("c" + std::to_string(rooms))["command"], "room_joined");
    }
    Member bob(hub, "bbbb0002", "bob");
    const Json full = bob.join("the 501st");
    EXPECT_EQ(full["message"], "Too many rooms");
    EXPECT_EQ(bob.join("C100")["command"], "room_joined") << "an existing room takes members";
}

TEST(HubNamedRooms, RoomLinesAndRoomRequestsAreRateLimited) {
    test::HubProcess hub(with_args({"--chat-burst", "2", "--chat-rate", "0.01"}));
    Member alice(hub, "aaaa0001", "alice"), bob(hub, "bbbb0002", "bob");
    alice.join("Jazz");
    bob.join("Jazz");
    // Room lines share the public room's bucket: two public lines spend it.
    alice.client.send(wire::make_send_chat(alice.peer_id, "alice", "one"));
    alice.client.send(wire::make_send_chat(alice.peer_id, "alice", "two"));
    alice.say("Jazz", "three");
    Json notice = alice.client.next();
    while (!notice.is_null() && !wire::is_awaited_reply(notice)) notice = alice.client.next();
    EXPECT_EQ(wire::read_status_reply(notice).message,
              "Too many chat lines: 2 at once, then 0.01 a second; the rest are dropped");
    bob.client.send(wire::make_send_chat(bob.peer_id, "bob", "marker"));
    for (const auto& seen : bob.until_public_line("marker"))
        EXPECT_NE(seen.value("command", ""), "room_message") << seen.dump();

    // Joins, leaves and lists: a burst of 64, then the chat's rate.
    for (std::size_t i = 0; i + 1 < wire::max_rooms_per_member; ++i)
        bob.client.send(wire::make_room_list_request(bob.peer_id));
    for (std::size_t i = 0; i + 1 < wire::max_rooms_per_member; ++i)
        ASSERT_FALSE(bob.client.next("room_list").is_null()) << i;
    const Json refused = bob.join("another");
    EXPECT_EQ(refused["command"], "room_refused");
    EXPECT_EQ(refused["message"], "Too many room requests; try again in a moment");
}

TEST(HubNamedRooms, ARoomHearsOfANewNicknameAMemberGoneAndOneBack) {
    test::HubProcess hub;
    Member alice(hub, "aaaa0001", "alice"), bob(hub, "bbbb0002", "bob");
    alice.join("Jazz");
    bob.join("Jazz");
    EXPECT_EQ(alice.next_members("Jazz"), (Names{"alice", "bob"}));

    bob.client.send(wire::make_update_nickname(bob.peer_id, "robert"));
    EXPECT_EQ(alice.next_members("Jazz"), (Names{"alice", "robert"}));
    EXPECT_EQ(bob.next_members("Jazz"), (Names{"alice", "robert"}));

    // robert's connection goes half-open; a new one takes the session over with its token
    // and keeps its seat.
    RawClient back(hub);
    Json resume = test::register_message(hub, bob.peer_id, "robert");
    resume["session_token"] = bob.reply["session_token"];
    back.send(resume);
    ASSERT_EQ(back.next()["status"], "success");
    EXPECT_EQ(alice.next_members("Jazz"), (Names{"alice", "robert"}));
    back.send(wire::make_room_message(bob.peer_id, "Jazz", "still here"));
    EXPECT_EQ(alice.client.next("room_message")["message"], "still here");

    back.socket.close();
    EXPECT_EQ(alice.next_members("Jazz"), Names{"alice"});
    alice.client.send(wire::make_room_list_request(alice.peer_id));
    const auto list = wire::read_room_list(alice.client.next("room_list"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].members, 1u);
}

TEST(HubNamedRooms, TheRoomListCountsMembersSortedByName) {
    test::HubProcess hub;
    Member alice(hub, "aaaa0001", "alice"), bob(hub, "bbbb0002", "bob");
    alice.join("rock");
    alice.join("Ambient");
    bob.join("ROCK");
    bob.join("blues");
    bob.client.send(wire::make_room_list_request(bob.peer_id));
    const auto list = wire::read_room_list(bob.client.next("room_list"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].room, "Ambient");
    EXPECT_EQ(list[0].members, 1u);
    EXPECT_EQ(list[1].room, "blues");
    EXPECT_EQ(list[2].room, "rock");
    EXPECT_EQ(list[2].members, 2u);
}

TEST(HubNamedRooms, AMemberBuiltToTheBaseProtocolHearsNothingOfRooms) {
    test::HubProcess hub;
    // dave sends only what the base protocol has.
    RawClient dave(hub);
    ASSERT_EQ(test::registered(dave, hub, "dddd0004", "dave")["status"], "success");
    Member alice(hub, "aaaa0001", "alice"), bob(hub, "bbbb0002", "bob");
    alice.join("Jazz");
    bob.join("Jazz");
    EXPECT_EQ(alice.next_members("Jazz"), (Names{"alice", "bob"}));
    alice.say("Jazz", "a room line");
    bob.client.send(wire::make_update_nickname(bob.peer_id, "robert"));
    EXPECT_EQ(alice.next_members("Jazz"), (Names{"alice", "robert"}));
    bob.client.socket.close();
    EXPECT_EQ(alice.next_members("Jazz"), Names{"alice"});
    dave.send(wire::make_get_user_list());
    dave.send(wire::make_send_chat("dddd0004", "dave", "marker"));

    std::string heard;
    for (;;) {
        const Json m = dave.next();
        ASSERT_FALSE(m.is_null()) << "the marker never came back";
        if (m.value("type", "") == "chat_message" && m["message"] == "marker") break;
        heard += wire::dumps(m);
    }
    EXPECT_EQ(heard.find("room"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("Jazz"), std::string::npos) << heard;
    EXPECT_NE(heard.find("robert"), std::string::npos) << "the user list came";
}
