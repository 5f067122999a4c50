// The rooms the user has open, fed the hub's pushes as they arrive: what the user is shown of
// a room once the hub no longer has the user in it, of the rooms it lists and of the name it
// gives a room.
#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "chat/rooms.h"

using namespace zandrel;
using namespace zandrel::chat;

namespace {

// Takes the members by value and adds the command, so {"room": "lobby"} with "room_left" becomes
// one object holding both.
wire::Json push(const std::string& command, wire::Json members) {
    members["command"] = command;
    return members;
}

}  // namespace

TEST(ChatNamedRooms, ARoomTheUserIsNotInListsNobody) {
    // Three ways out of a room, each run against fresh Rooms: the hub says the user left, the hub
    // refuses a request because the user is not in it, or the offer of rooms is withdrawn with the
    // connection.
    const std::vector<std::pair<std::string, std::function<void(Rooms&)>>> endings = {
        {"left by the hub",
         [](Rooms& r) {
             r.handle_push(push("room_left", {{"room", "lobby"}}));
         }},
        {"refused as not in it",
         [](Rooms& r) {
             r.handle_push(
                 push("room_refused", {{"room", "lobby"}, {"message", wire::not_in_room_refusal}}));
         }},
        {"connection lost", [](Rooms& r) { r.set_offered(false); }},
    };
    for (const auto& [ending, end] : endings) {
        SCOPED_TRACE(ending);
        ClientState state;
        ClientPaths paths;
        // Both checks on the server answer yes and the sender drops what it is given, so the
        // room's state changes only through the pushes and calls made here.
        Rooms rooms(
            state, paths,
            {.server = {[] { return true; }, [] { return true; }, [](const wire::Json&) {}}});
        rooms.set_offered(true);
        ASSERT_TRUE(rooms.join("lobby"));
        // The reference is used after the ending, so leaving a room must keep the NamedRoom object
        // alive and only empty it.
        NamedRoom& room = *rooms.room("lobby");
        std::vector<std::string> listed;
        QObject::connect(&room, &NamedRoom::members_changed, &room,
                         [&listed](const std::vector<std::string>& m) { listed = m; });
        rooms.handle_push(push("room_joined", {{"room", "lobby"}, {"members", {"bob", "me"}}}));
        // The list must be filled first. It can then become empty only if the ending emits
        // members_changed with nobody in it.
        ASSERT_EQ(listed, (std::vector<std::string>{"bob", "me"}));

        end(rooms);
        EXPECT_FALSE(room.joined());
        EXPECT_TRUE(room.members().empty());
        EXPECT_TRUE(listed.empty());
        // A list the hub sends after is not taken.
        rooms.handle_push(push("room_members", {{"room", "lobby"}, {"members", {"bob"}}}));
        EXPECT_TRUE(listed.empty());
    }
}

TEST(ChatNamedRooms, ListedRoomsAreNamedAsAJoinWouldNameThem) {
    ClientState state;
    ClientPaths paths;
    Rooms rooms(state, paths, {});
    std::vector<ListedRoom> listed;
    QObject::connect(&rooms, &Rooms::room_list_received, &rooms,
                     [&listed](const std::vector<ListedRoom>& l) { listed = l; });
    const std::vector<std::string> names = {std::string(1'000'000, 'x'), "  Jazz \t", "a\u202eb\n",
                                            " \t "};
    wire::Json entries = wire::Json::array();
    for (const auto& name : names) entries.push_back({{"room", name}, {"members", 2}});
    rooms.handle_push(push("room_list", {{"rooms", entries}}));
    std::vector<std::string> shown;
    for (const auto& r : listed) shown.push_back(r.room);
    EXPECT_EQ(shown, (std::vector<std::string>{std::string(32, 'x'), "Jazz", "a\\u202eb"}));
    // Cleaning a shown name again must not change it, so a room picked from the list is joined
    // under the name the user saw.
    for (const auto& name : shown) EXPECT_EQ(room_name(name), name);
}

TEST(ChatNamedRooms, TheHubsSpellingOfARoomIsTakenOnlyAsARoomName) {
    const std::string ligature = "\ufdfa";  // one character that folds to eighteen
    const std::string expanded =
        QString::fromStdString(ligature).normalized(QString::NormalizationForm_KC).toStdString();
    std::string ligatures, expansions;  // 32 characters, and 576 that fold alike
    for (int i = 0; i < 32; ++i) {
        ligatures += ligature;
        expansions += expanded;
    }
    // The hub's spelling wins when it folds to the same name and fits: "Jazz" replaces "jazz", and
    // eighteen characters replace the ligature. In the last case it folds alike but has 576
    // characters where 32 are allowed, so the typed name stays.
    const struct {
        std::string typed, hub_name, shown;
    } cases[] = {
        {"jazz", "Jazz", "Jazz"},
        {ligature, expanded, expanded},
        {ligatures, expansions, ligatures},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hub_name);
        ClientState state;
        ClientPaths paths;
        Rooms rooms(
            state, paths,
            {.server = {[] { return true; }, [] { return true; }, [](const wire::Json&) {}}});
        rooms.set_offered(true);
        ASSERT_TRUE(rooms.join(c.typed));
        rooms.handle_push(push("room_joined", {{"room", c.hub_name}, {"members", {"me"}}}));
        // The lookup uses what the user typed, which must still find the room after it has taken
        // the hub's spelling.
        NamedRoom* room = rooms.room(c.typed);
        ASSERT_NE(room, nullptr);
        EXPECT_TRUE(room->joined());
        EXPECT_EQ(room->name(), c.shown);
    }
}
