// The hub's named rooms: one room for every spelling of a name, names made visible and cut
// as our clients expect, the bounds on rooms, and rooms that end with their last member and
// follow a member's session to its new connection. Over real loopback sessions.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/hub_loopback.h"
#include "hub/room_member_pushes.h"
#include "hub/rooms.h"
#include "wire/room_messages.h"

using zandrel::hub::RoomMemberPushes;
using zandrel::hub::Rooms;
using zandrel::hub::Session;
using zandrel::wire::Json;
namespace wire = zandrel::wire;

namespace {

// Members whose peer ids follow one another.
struct Loopback : zandrel::test::HubLoopback {
    // Appends the last digit of next_id to seven zeros, which keeps every id eight characters
    // long. Ids 2 and 12 both give "00000002", so an id is distinct only within ten consecutive
    // values.
    std::shared_ptr<Session> member(const std::string& nickname) {
        return HubLoopback::member("0000000" + std::to_string(next_id % 10), nickname);
    }
};

// The room caps are the same wire constants that the tests loop up to, so changing one moves both.
// The literal "c63" in the hand-over test does not follow them.
Rooms hub_rooms() {
    return Rooms(
        {wire::max_rooms, wire::max_rooms_per_member, wire::max_room_history_lines, 1024u * 1024u});
}

// Decodes the hub's own list message, so the checks see the names and member counts that a client
// would read.
std::vector<wire::RoomListEntry> listed(Rooms& rooms) {
    return wire::read_room_list(wire::parse(*rooms.list()));
}

// std::string's fill constructor repeats a single char; a character of several bytes needs this.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(HubRooms, NamesAreTrimmedMadeVisibleAndCutAsShown) {
    struct Case {
        const char* what;
        std::string requested;
        std::string shown;  // "" : refused as an invalid name
    };
    // The rows fix the order of steps: trim, write out invisible characters, cut to 32 characters,
    // then drop a blank left at the end. With 30 letters, a line break and "x", the written-out
    // name has 33 characters, and the cut removes only the "x". Cutting first would have kept all
    // of it. The four-byte row shows that characters are counted, not bytes: 32 of them take 128
    // bytes.
    const Case cases[] = {
        {"blanks around", "  Jazz \t", "Jazz"},
        {"a line break", "a\nb", "a\\nb"},
        {"a bidirectional override", "x\u202Ey", "x\\u202ey"},
        {"a zero-width space", "x\u200By", "x\\u200by"},
        {"an escape character", "x\x1b[2Jy", "x\\u001b[2Jy"},
        {"a bell alone", "\a", "\\u0007"},
        {"over-long", std::string(40, 'r'), std::string(32, 'r')},
        {"cut before a blank", std::string(31, 'r') + " tail", std::string(31, 'r')},
        {"written out past the cut", std::string(30, 'r') + "\nx", std::string(30, 'r') + "\\n"},
        {"a cut escape", std::string(31, 'r') + "\nx", std::string(31, 'r') + "\\"},
        {"over-long in four-byte characters", repeated("\U0001F3B7", 40),
         repeated("\U0001F3B7", 32)},
        {"empty", "", ""},
        {"blanks only", " \t\r\n ", ""},
    };
    // A fresh hub for each case, so the room counts below speak of this name alone.
    for (const auto& c : cases) {
        Loopback net;
        Rooms rooms = hub_rooms();
        const auto outcome = rooms.join(net.member("alice"), c.requested);
        if (c.shown.empty()) {
            EXPECT_EQ(outcome.refusal, wire::invalid_room_name_refusal) << c.what;
            // A refused name must not leave an empty room behind.
            EXPECT_EQ(rooms.size(), 0u) << c.what;
        } else {
            EXPECT_EQ(outcome.refusal, "") << c.what;
            EXPECT_EQ(outcome.name, c.shown) << c.what;
            // Stops before indexing an empty list.
            ASSERT_EQ(listed(rooms).size(), 1u) << c.what;
            EXPECT_EQ(listed(rooms)[0].room, c.shown) << c.what;
        }
    }
}

TEST(HubRooms, EverySpellingOfANameIsTheFirstCreatorsRoom) {
    Loopback net;
    Rooms rooms = hub_rooms();
    const auto alice = net.member("alice"), bob = net.member("bob"), carol = net.member("carol");
    EXPECT_EQ(rooms.join(alice, "Jazz").name, "Jazz");
    EXPECT_EQ(rooms.join(bob, "JAZZ").name, "Jazz");
    // Full-width letters are the same name, as for nicknames.
    const auto third = rooms.join(carol, "\uFF4A\uFF41\uFF5A\uFF5A");
    // The name in the answer is the creator's spelling, not the one just asked for.
    EXPECT_EQ(third.name, "Jazz");
    ASSERT_TRUE(third.room);
    EXPECT_EQ(third.room->nicknames(), (std::vector<std::string>{"alice", "bob", "carol"}));
    rooms.join(bob, "blues");
    rooms.join(carol, "Ambient");

    // The list is sorted without regard to case. Order of creation would give Jazz, blues,
    // Ambient, and plain byte order would put Jazz before blues.
    const auto list = listed(rooms);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].room, "Ambient");
    EXPECT_EQ(list[1].room, "blues");
    EXPECT_EQ(list[2].room, "Jazz");
    EXPECT_EQ(list[2].members, 3u);

    // Joining again changes nothing.
    const auto again = rooms.join(bob, "jazz");
    // A repeated join is neither refused nor counted as a change, which lets a caller tell it from
    // a new seat.
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.refusal, "");
    EXPECT_EQ(listed(rooms)[2].members, 3u);
}

TEST(HubRooms, AMemberAndTheHubHoldOnlySoManyRooms) {
    Loopback net;
    Rooms rooms = hub_rooms();
    const auto alice = net.member("alice");
    for (std::size_t i = 0; i < wire::max_rooms_per_member; ++i)
        ASSERT_EQ(rooms.join(alice, "a" + std::to_string(i)).refusal, "") << i;
    // Bob holds no room yet, so his refusal below can come only from the hub-wide cap.
    const auto bob = net.member("bob");
    EXPECT_EQ(rooms.join(alice, "one more").refusal, wire::too_many_own_rooms_refusal);
    // A room one is in already is no new seat.
    EXPECT_EQ(rooms.join(alice, "a0").refusal, "");

    std::vector<std::shared_ptr<Session>> crowd;
    // Alice's rooms already count towards the total, so the loop runs on the hub's size rather
    // than on a fixed number of joins.
    for (std::size_t i = 0; rooms.size() < wire::max_rooms; ++i) {
        // A new member takes over before the last one reaches its own cap: at 64 rooms each, that
        // is at i = 0, 64, 128 and so on. The one added at i = 0 also makes crowd.back() valid.
        if (i % wire::max_rooms_per_member == 0)
            crowd.push_back(net.member("m" + std::to_string(i)));
        ASSERT_EQ(rooms.join(crowd.back(), "b" + std::to_string(i)).refusal, "") << i;
    }
    EXPECT_EQ(rooms.join(bob, "the 501st").refusal, wire::too_many_rooms_refusal);
    EXPECT_EQ(rooms.join(bob, "A0").refusal, "") << "an existing room takes members";
    // One room ends, and there is room for another.
    rooms.leave(*crowd[0], "b0");
    // b0 had only its creator in it, so that leave ended the room and brought the hub one below
    // its cap.
    EXPECT_EQ(rooms.join(bob, "the 501st").refusal, "");
}

TEST(HubRooms, ARoomEndsWithItsLastMemberAndItsHistoryWithIt) {
    Loopback net;
    Rooms rooms = hub_rooms();
    const auto alice = net.member("alice"), bob = net.member("bob");
    rooms.join(alice, "Jazz").room->history.add({"alice", "hi", "12:00:00"}, 60);
    rooms.join(bob, "Jazz");
    // The room returned by a leave holds those who remain, here alice.
    EXPECT_EQ(rooms.leave(*bob, "Jazz").room->nicknames(), std::vector<std::string>{"alice"});
    EXPECT_EQ(rooms.leave(*bob, "Jazz").refusal, wire::not_in_room_refusal);
    EXPECT_EQ(rooms.member_room(*bob, "jazz").refusal, wire::not_in_room_refusal);
    // Bob's leaving must not touch the history while alice is still in the room.
    EXPECT_EQ(rooms.member_room(*alice, "jazz").room->history.lines().size(), 1u);

    const auto last = rooms.leave(*alice, "JAZZ");
    // A change with no room means that the room ended and nobody is left in it.
    EXPECT_TRUE(last.changed);
    EXPECT_FALSE(last.room);
    EXPECT_EQ(rooms.size(), 0u);
    // The differing spelling and the empty history together show a new room, not the old one found
    // again.
    const auto fresh = rooms.join(bob, "jazz");
    EXPECT_EQ(fresh.name, "jazz") << "a new creator's spelling";
    EXPECT_TRUE(fresh.room->history.lines().empty());
}

TEST(HubRooms, AConnectionsEndLeavesItsRoomsAndAHandOverKeepsThem) {
    Loopback net;
    Rooms rooms = hub_rooms();
    const auto alice = net.member("alice"), bob = net.member("bob");
    rooms.join(alice, "Jazz");
    rooms.join(alice, "solo");
    rooms.join(bob, "Jazz");

    // A second session under the same nickname stands for alice's new connection.
    const auto back = net.member("alice");
    rooms.hand_over(*alice, back);
    ASSERT_EQ(rooms.rooms_of(*back).size(), 2u);
    EXPECT_TRUE(rooms.rooms_of(*alice).empty());
    EXPECT_EQ(rooms.member_room(*back, "solo").refusal, "");
    // The new session takes alice's own place, ahead of bob; adding it at the end would make bob
    // the front.
    EXPECT_EQ(rooms.member_room(*back, "Jazz").room->members.front(), back);

    // A taker in rooms of its own is seated in no more than a member may hold.
    const auto full = net.member("carol"), taker = net.member("dave");
    // Carol fills c0 to c63. The taker already holds "own", so it has space for 63 of them, c0 to
    // c62, and c63 is left over. Bob's seat keeps c63 alive, which is why hand_over returns it.
    for (std::size_t i = 0; i < wire::max_rooms_per_member; ++i)
        rooms.join(full, "c" + std::to_string(i));
    rooms.join(taker, "own");
    rooms.join(bob, "c63");
    const auto left = rooms.hand_over(*full, taker);
    EXPECT_EQ(rooms.rooms_of(*taker).size(), wire::max_rooms_per_member);
    ASSERT_EQ(left.size(), 1u) << "the last one, which bob is in";
    EXPECT_EQ(left[0]->nicknames(), std::vector<std::string>{"bob"});
    // Clears away the second hand-over's rooms, so that only Jazz and solo remain for the counts
    // below.
    rooms.leave_all(*taker);
    rooms.leave(*bob, "c63");

    // Only rooms that still have members are returned: Jazz with bob, but not solo.
    const auto remaining = rooms.leave_all(*back);
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0]->nicknames(), std::vector<std::string>{"bob"});
    EXPECT_EQ(rooms.size(), 1u) << "solo ended with its member";
    // Leaving on behalf of the replaced session finds nothing, so its late end cannot unseat the
    // new one.
    EXPECT_TRUE(rooms.leave_all(*alice).empty());
}

TEST(HubRoomMemberPushes, ARoomIsToldOncePerWindowLeavingOutOnlyTheLastJoiner) {
    using namespace std::chrono_literals;
    Loopback net;
    const auto alice = net.member("alice"), bob = net.member("bob"), carol = net.member("carol");
    std::map<std::string, const Session*> told;  // by room key: who was left out
    int pushes = 0;
    RoomMemberPushes room_pushes(net.io.get_executor(), 20ms,
                                 [&](const std::string& key, const Session* except) {
                                     // Counted apart from the map, where a second push for the
                                     // same room would merely overwrite the first.
                                     ++pushes;
                                     told[key] = except;
                                 });
    const auto window = [&] {
        // run() leaves the context stopped once it is out of work, so without a restart the second
        // window would return at once.
        net.io.restart();
        net.io.run();  // until the window's timer has fired: nothing else is waiting
    };

    room_pushes.changed("jazz", alice.get());
    room_pushes.changed("jazz", bob.get());
    room_pushes.changed("rock", carol.get());
    room_pushes.changed("rock");  // a nickname changed after carol's join: news to her too
    room_pushes.changed("blues", carol.get());
    // Called before the window ends, so the pending push for blues must drop its pointer to carol.
    room_pushes.forget(*carol);
    window();
    // Five changes in three rooms make three pushes. Indexing the map gives null for a missing key
    // too, so this count is what shows that rock and blues were pushed.
    EXPECT_EQ(pushes, 3);
    EXPECT_EQ(told["jazz"], bob.get()) << "alice joined before bob: she needs the list";
    EXPECT_EQ(told["rock"], nullptr);
    EXPECT_EQ(told["blues"], nullptr) << "a session gone is no one to leave out";

    room_pushes.changed("jazz", alice.get());
    window();
    EXPECT_EQ(pushes, 4) << "a later window pushes again";
    // Nothing carries over from the first window, in which bob was the one left out.
    EXPECT_EQ(told["jazz"], alice.get());
}

}  // namespace
