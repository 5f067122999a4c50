// The client's named rooms (ServerConnection + Rooms as the client joins them) against a
// scripted hub: what goes out, to which hub, and what each push of the hub shows.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/client/room_link.h"
#include "chat/rooms.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "fixtures/scripted_hub.h"
#include "fixtures/wait_for.h"
#include "wire/server_messages.h"

using namespace zandrel;
using namespace std::chrono_literals;
using wire::Json;

namespace {

// One client's core with its rooms, every room's lines recorded as text.
struct RoomsClient {
    // Members are initialised in this order and destroyed in the reverse one. The box must exist
    // before paths takes its directory, and state, desktop and connection must exist before the
    // rooms built on them.
    test::Sandbox box;
    ClientState state;
    ClientPaths paths{box.str()};
    test::FakeDesktop desktop;
    server::ServerConnection connection;
    int saves = 0;
    std::unique_ptr<chat::Rooms> rooms;
    // The recorders file lines under room_key(name) while the tests look up plain "lobby", so this
    // relies on room_key leaving that name as it is.
    std::map<std::string, std::vector<std::string>> lines;  // by room key
    // One entry for each room_list_received, so an empty vector means that no list has been shown,
    // and back() is the newest.
    std::vector<std::vector<chat::ListedRoom>> lists;

    // The joined list plays the part of rooms remembered from an earlier run. It goes into state
    // before make_rooms, and registering then asks for those rooms without a call to join().
    RoomsClient(int port, std::vector<std::string> joined)
        : connection(state, desktop, {{}, [] {}, nullptr}) {
        state.peer_id = "aaaa0001";
        state.nickname = "me";
        state.security_key = "k";
        state.client_port = 40001;
        state.external_ip = "203.0.113.7";
        state.joined_rooms = std::move(joined);
        connection.set_entry_texts({[] { return std::string("127.0.0.1"); },
                                    [port] { return std::to_string(port); },
                                    [] { return std::string("me"); }});
        rooms = make_rooms(connection, state, paths, [this] { ++saves; });
        // A room's own signals can be hooked up only once the room exists, so this happens as it
        // is announced. The connection must be in place before connect_now(), or the rooms opened
        // by the registration would go unrecorded. With r as the context object, the inner
        // connections end with the room.
        QObject::connect(
            rooms.get(), &chat::Rooms::room_opened, rooms.get(), [this](chat::NamedRoom* r) {
                QObject::connect(
                    r, &chat::NamedRoom::line_added, r, [this, r](const chat::ChatLine& line) {
                        lines[chat::room_key(r->name())].push_back(chat::line_text(line));
                    });
                // A history replaces what was recorded for the room instead of adding to it, so
                // lines from before a second join do not pile up in front of it.
                QObject::connect(r, &chat::NamedRoom::history_loaded, r,
                                 [this, r](const std::vector<chat::ChatLine>& h) {
                                     auto& shown = lines[chat::room_key(r->name())];
                                     shown.clear();
                                     for (const auto& l : h) shown.push_back(chat::line_text(l));
                                 });
            });
        QObject::connect(rooms.get(), &chat::Rooms::room_list_received, rooms.get(),
                         [this](const std::vector<chat::ListedRoom>& l) { lists.push_back(l); });
    }
    // The destructor's body runs while all members are still alive, so signals raised by the
    // disconnect still find lines and lists to write to.
    ~RoomsClient() { connection.disconnect_from_server(); }

    // The result is read straight after the call, so it tells how this registration ended. Calling
    // it on a connected client registers again.
    bool connect_now() {
        connection.register_with_server();
        return connection.connected_to_server();
    }
    // False for an unknown room as well as for one that is listed but was refused. Use
    // rooms->room() where the two must be told apart.
    bool joined(const std::string& room) const {
        const chat::NamedRoom* r = rooms->room(room);
        return r && r->joined();
    }
    // Whether a shown line of the room ends with the text.
    bool shows(const std::string& room, const std::string& text) {
        // The text may stand anywhere in a line: "Too many rooms" is found in "*** Too many rooms
        // ***". Indexing the map creates an empty entry for a room without lines, which is why the
        // method is not const.
        for (const auto& l : lines[chat::room_key(room)])
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// The members are copied over the command, so one that is itself named "command" would replace it.
Json room_push(const std::string& command, Json members) {
    Json m{{"command", command}};
    for (auto& [k, v] : members.items()) m[k] = v;
    return m;
}

// TCP keeps no borders between messages, so several calls in a row may reach the client in a
// single read.
void send(net::TcpSocket& s, const Json& m) { s.send_all(wire::dumps(m)); }

}  // namespace

TEST(RoomsScriptedHub, RoomMessagesGoOnlyToAHubThatOffersRooms) {
    struct Case {
        Json rooms_member;  // null: absent
        bool offered;
    };
    // Only the JSON value true is an offer. The string "true" and the number 1 stand for values
    // that a loose conversion would take for one.
    const std::vector<Case> cases = {
        {true, true}, {nullptr, false}, {false, false}, {"true", false}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(wire::dumps(c.rooms_member));
        test::ScriptedServer hub([&](net::TcpSocket& s, const Json& m) {
            if (m["command"] == "register") {
                Json reply{{"status", "success"}};
                // For null the member is left out altogether instead of being sent as null.
                if (!c.rooms_member.is_null()) reply["rooms"] = c.rooms_member;
                send(s, reply);
            } else if (m["command"] == "get_user_list") {
                // Pushed whether asked or not: a hub that offered none has none to give.
                send(s, room_push("room_joined", {{"room", "lobby"}, {"members", {"me"}}}));
                send(s, room_push("room_list", {{"rooms", {{{"room", "lobby"}, {"members", 1}}}}}));
                // This public line is the end marker. The pushes travel in order, so once it
                // shows, the two room pushes before it have been taken or dropped, and the checks
                // that nothing happened are not made too early.
                send(s, Json{{"type", "chat_message"}, {"nickname", "bob"}, {"message", "end"}});
            }
        });
        RoomsClient me(hub.listener.port(), {"lobby"});
        std::vector<Json> chats;
        QObject::connect(&me.connection, &server::ServerConnection::chat_message_received,
                         &me.connection, [&](const Json& m) { chats.push_back(m); });
        ASSERT_TRUE(me.connect_now());
        ASSERT_TRUE(test::wait_for([&] { return !chats.empty(); }, 5s));
        EXPECT_EQ(me.rooms->offered(), c.offered);
        // The one request comes from the remembered "lobby". It has to be counted before
        // join("other") below, which would add a second.
        EXPECT_EQ(hub.commands("join_room").size(), c.offered ? 1u : 0u);
        EXPECT_EQ(me.joined("lobby"), c.offered);
        EXPECT_EQ(!me.lists.empty(), c.offered);
        // Nothing is sent to such a hub, and the remembered room stays remembered.
        EXPECT_EQ(me.rooms->join("other"), c.offered);
        me.rooms->request_list();
        // The request needs time to reach the hub's record, so an offering hub is given up to a
        // second. The wait's own result is dropped because the count after it is the actual check.
        test::wait_for([&] { return hub.commands("room_list").size() == (c.offered ? 1u : 0u); },
                       1s);
        EXPECT_EQ(hub.commands("room_list").size(), c.offered ? 1u : 0u);
        // Looking at the front works in all cases, whether or not "other" was added behind it.
        EXPECT_EQ(me.state.joined_rooms.front(), "lobby");
        me.connection.disconnect_from_server();
        // The offer belongs to one connection: after a disconnect it is gone, and so is the joined
        // state.
        EXPECT_FALSE(me.rooms->offered());
        EXPECT_FALSE(me.joined("lobby"));
    }
}

// The hub answers the join with a burst of pushes, some for the joined room and some that must
// leave no trace. Then one refused and one accepted line are sent, and finally the log files are
// compared with what was shown.
TEST(RoomsScriptedHub, JoinHistoryLinesMembersAndTheOwnLine) {
    test::ScriptedServer hub([](net::TcpSocket& s, const Json& m) {
        const std::string command = m.value("command", "");
        if (command == "register") send(s, Json{{"status", "success"}, {"rooms", true}});
        if (command == "join_room" && m.value("room", "") == "Lobby") {
            // The hub names the room as it was first created.
            send(s,
                 room_push(
                     "room_joined",
                     {{"room", "lobby"},
                      {"members", {"bob", "me", "pest"}},
                      {"history",
                       {{{"nickname", "bob"}, {"message", "earlier"}, {"timestamp", "10:00:00"}},
                        {{"nickname", "me"}, {"message", "mine"}, {"timestamp", "10:00:01"}},
                        {{"nickname", "pest"}, {"message", "spam"}, {"timestamp", "10:00:02"}}}}}));
            // A hub cannot open a room by itself.
            send(s, room_push("room_joined", {{"room", "intruder"}, {"members", {"me"}}}));
            // This room was never joined, so the line must reach neither the recorded lines nor
            // the log.
            send(s, room_push("room_message", {{"room", "other"},
                                               {"nickname", "bob"},
                                               {"message", "not joined"},
                                               {"timestamp", "10:00:03"}}));
            send(s, room_push("room_message", {{"room", "LOBBY"},
                                               {"nickname", "bob"},
                                               {"message", "see http://example.org/a \x1b[2J"},
                                               {"timestamp", "10:00:04"}}));
            // A live line of an ignored user is kept off the screen but written to the log with a
            // mark.
            send(s, room_push("room_message", {{"room", "lobby"},
                                               {"nickname", "pest"},
                                               {"message", "more spam"},
                                               {"timestamp", "10:00:05"}}));
            // A live line under the client's own nickname is not shown, because sending already
            // showed it. Own lines in the history are shown, since nothing else would bring them
            // back.
            send(s, room_push("room_message", {{"room", "lobby"},
                                               {"nickname", "me"},
                                               {"message", "echoed"},
                                               {"timestamp", "10:00:06"}}));
            // The join named three members and this push names two, so a list of two tells the
            // test that the burst before it has been handled.
            send(s, room_push("room_members", {{"room", "lobby"}, {"members", {"bob", "me"}}}));
        }
        // The refusal names its room so that the client can show the text there. Other lines get
        // an answer from bob, whose arrival proves that the hub has received them.
        if (command == "room_message" && m.value("message", "") == "too long")
            send(s, room_push("room_refused",
                              {{"room", "lobby"},
                               {"message", "Chat message longer than 4096 characters"}}));
        else if (command == "room_message")
            send(s, room_push("room_message", {{"room", "lobby"},
                                               {"nickname", "bob"},
                                               {"message", "got it"},
                                               {"timestamp", "10:00:07"}}));
    });
    RoomsClient me(hub.listener.port(), {});
    // Set before connecting, so that it already applies to the history that comes with the join.
    me.state.ignored_users.add("pest");
    std::vector<chat::NamedRoom*> opened;
    QObject::connect(me.rooms.get(), &chat::Rooms::room_opened, me.rooms.get(),
                     [&](chat::NamedRoom* r) { opened.push_back(r); });
    ASSERT_TRUE(me.connect_now());
    // The scripted hub compares with exactly "Lobby", so the join goes through only if the spaces
    // are trimmed and the capital is kept.
    ASSERT_TRUE(me.rooms->join("  Lobby "));
    ASSERT_TRUE(test::wait_for(
        [&] {
            const auto* r = me.rooms->room("lobby");
            return r && r->members().size() == 2;
        },
        5s));
    chat::NamedRoom* lobby = me.rooms->room("LoBBy");
    EXPECT_EQ(lobby->name(), "lobby");
    EXPECT_EQ(opened, std::vector<chat::NamedRoom*>{lobby});  // none for "intruder", "other"
    // The room is remembered under the hub's spelling, not as the user typed it.
    EXPECT_EQ(me.state.joined_rooms, std::vector<std::string>{"lobby"});
    EXPECT_GE(me.saves, 1);
    // Three lines remain: the history's three without the one from pest, plus the live line sent
    // to "LOBBY".
    const std::vector<std::string> expected = {
        "[10:00:00] bob: earlier\n", "[10:00:01] You: mine\n",
        "[10:00:04] bob: see http://example.org/a \\u001b[2J\n"};
    EXPECT_EQ(me.lines["lobby"], expected);

    // A refused line is said in the room, which stays joined.
    ASSERT_TRUE(me.rooms->send_message("lobby", "too long"));
    ASSERT_TRUE(test::wait_for(
        [&] { return me.shows("lobby", "*** Chat message longer than 4096 characters ***"); }, 5s));
    EXPECT_TRUE(me.joined("lobby"));
    // Takes out the refused line and its notice, so that the counts below start again from the
    // three lines expected above.
    std::erase_if(me.lines["lobby"], [](const std::string& l) {
        return l.find("too long") != std::string::npos || l.find("***") != std::string::npos;
    });

    ASSERT_TRUE(me.rooms->send_message("LOBBY", "  hello  "));
    ASSERT_TRUE(test::wait_for([&] { return me.shows("lobby", "bob: got it"); }, 5s));
    // Index 0 is the refused "too long", which the hub recorded too.
    const auto sent = hub.commands("room_message").at(1).second;
    // Comparing the whole object also catches an extra member. The room goes out in the hub's
    // spelling and the message without its outer spaces.
    EXPECT_EQ(sent, (Json{{"command", "room_message"},
                          {"peer_id", "aaaa0001"},
                          {"room", "lobby"},
                          {"message", "hello"}}));
    // Index 3 follows the three earlier lines, and bob's answer makes five. The time in front
    // comes from the moment of sending, so only the end is compared. A line just sent carries the
    // nickname, where the history says "You".
    EXPECT_TRUE(me.lines["lobby"].at(3).ends_with("] me: hello\n")) << me.lines["lobby"].at(3);
    EXPECT_EQ(me.lines["lobby"].size(), 5u);
    EXPECT_FALSE(me.rooms->send_message("other", "nowhere"));

    // The rooms' log keeps every live line with its room, the ignored one marked; the public
    // room's log, which its view shows at start-up, holds none of them.
    EXPECT_FALSE(std::filesystem::exists(me.box / "chat_history.log") &&
                 me.box.read("chat_history.log").find("#lobby") != std::string::npos);
    const std::string log = me.box.read("chat_history.rooms.log");
    EXPECT_NE(log.find("[10:00:04] #lobby bob: see http://example.org/a \\u001b[2J"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[10:00:05] #lobby [ignored] pest: more spam"), std::string::npos) << log;
    EXPECT_NE(log.find("#lobby me: hello"), std::string::npos) << log;
    EXPECT_EQ(log.find("not joined"), std::string::npos) << log;
}

TEST(RoomsScriptedHub, RefusedRoomsStayUntilClosedAndRoomsAreJoinedAgainOnEachRegistration) {
    test::ScriptedServer hub([](net::TcpSocket& s, const Json& m) {
        const std::string command = m.value("command", "");
        const std::string room = m.value("room", "");
        if (command == "register") send(s, Json{{"status", "success"}, {"rooms", true}});
        if (command == "join_room" && room == "full")
            send(s, room_push("room_refused", {{"room", room}, {"message", "Too many rooms"}}));
        else if (command == "join_room")
            send(s, room_push("room_joined", {{"room", room}, {"members", {"me"}}}));
        // Of the four entries two are usable. A member count that is no number reads as 0, while a
        // bare string and an entry without a room are dropped.
        if (command == "room_list")
            send(s, room_push("room_list", {{"rooms",
                                             {{{"room", "a"}, {"members", 3}},
                                              {{"room", "b"}, {"members", "many"}},
                                              "junk",
                                              {{"members", 2}}}}}));
    });
    RoomsClient me(hub.listener.port(), {"kept", "full"});
    ASSERT_TRUE(me.connect_now());
    // Waits for both answers, since "kept" is accepted and "full" is refused independently of each
    // other.
    ASSERT_TRUE(test::wait_for(
        [&] { return me.joined("kept") && me.shows("full", "Too many rooms"); }, 5s));
    EXPECT_TRUE(me.shows("full", "*** Too many rooms ***"));
    EXPECT_FALSE(me.joined("full"));
    // A refusal does not make the client forget the room, so the next registration asks for it
    // again.
    EXPECT_EQ(me.state.joined_rooms, (std::vector<std::string>{"kept", "full"}));

    // Registering again joins every remembered room again.
    ASSERT_TRUE(me.connect_now());
    // Two remembered rooms times two registrations make four requests, the refused room included.
    ASSERT_TRUE(test::wait_for([&] { return hub.commands("join_room").size() == 4; }, 5s));
    ASSERT_TRUE(test::wait_for([&] { return me.joined("kept"); }, 5s));

    me.rooms->request_list();
    ASSERT_TRUE(test::wait_for([&] { return !me.lists.empty(); }, 5s));
    ASSERT_EQ(me.lists.back().size(), 2u);
    EXPECT_EQ(me.lists.back()[0].room, "a");
    EXPECT_EQ(me.lists.back()[0].members, 3);
    EXPECT_EQ(me.lists.back()[1].room, "b");
    EXPECT_EQ(me.lists.back()[1].members, 0);

    // Closing: a refused room is only forgotten, a joined one is left.
    me.rooms->close("FULL");
    // The room is forgotten at once, as the checks below do not wait for an answer from the hub.
    me.rooms->close("kept");
    EXPECT_TRUE(me.state.joined_rooms.empty());
    EXPECT_FALSE(me.rooms->room("kept"));
    ASSERT_TRUE(test::wait_for([&] { return hub.commands("leave_room").size() == 1; }, 5s));
    // "FULL" was closed first, so a leave_room sent for it would stand at index 0 in place of this
    // one.
    EXPECT_EQ(hub.commands("leave_room")[0].second.value("room", ""), "kept");
}
