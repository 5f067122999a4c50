// Room messages share command names between the directions (room_list, room_message): a
// client must not take its own request, echoed, for a push; and every reader takes hostile
// values with the public room's defaults instead of throwing.
#include <gtest/gtest.h>

#include "wire/room_messages.h"

using namespace zandrel;
using wire::Json;

namespace {

// The command alone cannot tell the directions apart, so the builders' own messages are run
// through the readers: a request must be read as a request and be refused as a push.
TEST(WireRoomMessages, ARequestIsNoPushThoughItSharesItsCommand) {
    // A room's line is the room's name with a chat line inside it, made of nickname, message and
    // time; hence line.line below.
    const wire::RoomLine line{"Jazz", {"bob", "hi", "12:00:00"}};
    const Json requests[] = {
        wire::make_room_list_request("0123abcd"),
        wire::make_join_room("0123abcd", "Jazz"),
        wire::make_leave_room("0123abcd", "Jazz"),
        wire::make_room_message("0123abcd", "Jazz", "hi"),
    };
    for (const auto& r : requests) {
        EXPECT_TRUE(wire::read_room_request(r)) << r.dump();
        EXPECT_FALSE(wire::classify_room_push(r)) << r.dump();
    }
    const Json pushes[] = {
        wire::make_room_list({{"Jazz", 2}}),
        wire::make_room_joined({"Jazz", {"bob"}, {line.line}}),
        wire::make_room_refused({"Jazz", wire::not_in_room_refusal}),
        wire::make_room_left("Jazz"),
        wire::make_room_members({"Jazz", {"bob"}}),
        wire::make_room_line(line),
    };
    for (const auto& p : pushes) EXPECT_TRUE(wire::classify_room_push(p)) << p.dump();
    // Ordinary chat stays outside both readers: a chat message is no room push, and send_chat is
    // no room request.
    EXPECT_FALSE(wire::classify_room_push(wire::make_chat_message(line.line)));
    EXPECT_FALSE(wire::read_room_request(wire::make_send_chat("0123abcd", "bob", "hi")));
}

TEST(WireRoomMessages, WhatIsBuiltReadsBackAsItWasMade) {
    // A nickname the request names, as send_chat does, changes nothing.
    Json sent = wire::make_room_message("0123abcd", "Jazz", "hi");
    // Adds a member the builder does not write. The request must read the same with it, so a
    // sender cannot pick a name this way.
    sent["nickname"] = "mallory";
    const auto request = wire::read_room_request(sent);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, wire::RoomRequestKind::message);
    EXPECT_EQ(request->room, "Jazz");
    EXPECT_EQ(request->message, "hi");

    // Members and history must come back in the order they were given, since the members are
    // compared as a whole list.
    const wire::RoomJoined joined{"Jazz", {"bob", "carol"}, {{"bob", "hi", "12:00:00"}}};
    const auto read = wire::read_room_joined(wire::make_room_joined(joined));
    EXPECT_EQ(read.room, "Jazz");
    EXPECT_EQ(read.members, joined.members);
    // Stops the test here if the history is empty, because the next lines index into it.
    ASSERT_EQ(read.history.size(), 1u);
    EXPECT_EQ(read.history[0].message, "hi");
    EXPECT_EQ(read.history[0].timestamp, "12:00:00");

    const auto line =
        wire::read_room_line(wire::make_room_line({"Jazz", {"bob", "hi", "12:00:01"}}));
    EXPECT_EQ(line.room, "Jazz");
    EXPECT_EQ(line.line.nickname, "bob");
    EXPECT_EQ(line.line.timestamp, "12:00:01");

    const auto list = wire::read_room_list(wire::make_room_list({{"Jazz", 2}, {"rock", 7}}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].room, "rock");
    // The list keeps its order too: "rock" was given second and is read second, with its own
    // count.
    EXPECT_EQ(list[1].members, 7u);
}

TEST(WireRoomMessages, HostileValuesReadWithDefaults) {
    const Json list = wire::parse(
        R"({"command": "room_list", "rooms": [{"room": "a", "members": -3}, 5, )"
        R"({"room": "b", "members": "9"}, {"members": 2.5}, {"room": ["x"], "members": 4}]})");
    // Five entries give four rooms. The bare 5 is no object and is skipped, which moves the later
    // ones up by one. The counts -3, "9" and 2.5 read as 0, and a name given as a list reads as ""
    // while its count of 4 is kept.
    const auto rooms = wire::read_room_list(list);
    ASSERT_EQ(rooms.size(), 4u);
    EXPECT_EQ(rooms[0].members, 0u);
    EXPECT_EQ(rooms[1].members, 0u);
    EXPECT_EQ(rooms[2].room, "");
    EXPECT_EQ(rooms[2].members, 0u);
    EXPECT_EQ(rooms[3].members, 4u);

    const Json members =
        wire::parse(R"({"command": "room_members", "room": 7, "members": ["a", 1, null, "b"]})");
    const auto read = wire::read_room_members(members);
    // A number as the room's name is read as its text, unlike a list, which gives "". Members that
    // are not strings are left out, so 1 and null leave "a" and "b".
    EXPECT_EQ(read.room, "7");
    EXPECT_EQ(read.members, (std::vector<std::string>{"a", "b"}));

    const auto joined = wire::read_room_joined(
        wire::parse(R"({"command": "room_joined", "members": {}, "history": [1, {}]})"));
    // An object in place of the member list counts as no members. The history is treated
    // differently from the room list above: the bare 1 is kept as a line, with the nickname
    // "Unknown".
    EXPECT_TRUE(joined.members.empty());
    ASSERT_EQ(joined.history.size(), 2u);
    EXPECT_EQ(joined.history[0].nickname, "Unknown");

    const auto request =
        wire::read_room_request(wire::parse(R"({"command": "join_room", "room": ["Jazz"]})"));
    // A join with an unusable name is still a request, with an empty room, so whoever handles it
    // must expect that.
    ASSERT_TRUE(request);
    EXPECT_EQ(request->room, "");
}

TEST(WireRoomMessages, OnlyATrueFlagOffersRooms) {
    struct Case {
        const char* reply;
        bool offers;
    };
    // The flag must be the JSON value true. The text "true" and the number 1 do not count, and a
    // reply that is a list is answered with false and not with an exception.
    for (const auto& c :
         {Case{R"({"status": "success", "rooms": true})", true},
          Case{R"({"status": "success"})", false},
          Case{R"({"status": "success", "rooms": "true"})", false},
          Case{R"({"status": "success", "rooms": 1})", false}, Case{R"(["rooms"])", false}})
        EXPECT_EQ(wire::offers_rooms(wire::parse(c.reply)), c.offers) << c.reply;
}

}  // namespace
