// The server messages' wire form, the listener's dispatch order, the defaults, the users list
// order rule and the splitting of messages that arrive together.
#include "wire/server_messages.h"

#include <gtest/gtest.h>

#include "server/message_split.h"
#include "server/users_list.h"

using namespace zandrel;
using wire::Json;

TEST(ServerMessages, ClientMessagesInWireOrder) {
    struct Case {
        Json message;
        std::string expected;
    };
    // Empty values are treated in two ways. An empty external_ip or folder list is still written,
    // as "" or [], because those members belong to the base message. An empty session token or
    // global IPv6 address leaves its member out, so a registration with neither is exactly the
    // base form.
    const std::vector<Case> cases = {
        {wire::make_register("ab12cd34", "me", 40001, "203.0.113.9", {"/a", "/b"}, "k"),
         R"({"command": "register", "peer_id": "ab12cd34", "nickname": "me", "port": 40001, )"
         R"("external_ip": "203.0.113.9", "folders": ["/a", "/b"], "security_key": "k"})"},
        // A hub's session token, when the client holds one, follows the base protocol's members.
        {wire::make_register("ab12cd34", "me", 40001, "", {}, "k", "t0k3n"),
         R"({"command": "register", "peer_id": "ab12cd34", "nickname": "me", "port": 40001, )"
         R"("external_ip": "", "folders": [], "security_key": "k", "session_token": "t0k3n"})"},
        // The machine's global IPv6 address comes last, also when there is no token.
        {wire::make_register("ab12cd34", "me", 40001, "", {}, "k", "t0k3n", "2001:db8::5"),
         R"({"command": "register", "peer_id": "ab12cd34", "nickname": "me", "port": 40001, )"
         R"("external_ip": "", "folders": [], "security_key": "k", "session_token": "t0k3n", )"
         R"("external_ip6": "2001:db8::5"})"},
        {wire::make_register("ab12cd34", "me", 40001, "", {}, "k", "", "2001:db8::5"),
         R"({"command": "register", "peer_id": "ab12cd34", "nickname": "me", "port": 40001, )"
         R"("external_ip": "", "folders": [], "security_key": "k", "external_ip6": "2001:db8::5"})"},
        {wire::make_keepalive("ab12cd34"), R"({"command": "keepalive", "peer_id": "ab12cd34"})"},
        {wire::make_disconnect("ab12cd34"), R"({"command": "disconnect", "peer_id": "ab12cd34"})"},
        {wire::make_get_chat_history(), R"({"command": "get_chat_history"})"},
        {wire::make_get_user_list(), R"({"command": "get_user_list"})"},
        {wire::make_update_nickname("ab12cd34", "n\xc3\xa9"),
         R"({"command": "update_nickname", "peer_id": "ab12cd34", "nickname": "n\u00e9"})"},
        {wire::make_send_chat("ab12cd34", "me", "hi"),
         R"({"command": "send_chat", "peer_id": "ab12cd34", "nickname": "me", "message": "hi"})"},
        {wire::make_private_message("me", "bob", "psst"),
         R"({"command": "private_message", "from": "me", "to": "bob", "message": "psst"})"},
        {wire::make_update_folders("ab12cd34", {}),
         R"({"command": "update_folders", "peer_id": "ab12cd34", "folders": []})"},
    };
    for (const auto& c : cases) EXPECT_EQ(wire::dumps(c.message), c.expected);
}

TEST(ServerMessages, DispatchOrderTakesTheFirstMatchingTest) {
    using K = wire::PushedKind;
    struct Case {
        Json message;
        K kind;
    };
    // The first two messages carry both keys and would fit two kinds each. "chat_message" as type
    // wins over "user_list" as command, yet "user_list" as command wins over "user_joined" as
    // type. Neither key outranks the other in general; what decides is the order of the single
    // tests, so reordering them changes the result. The value also has to stand under the right
    // key: "user_list" as a type is other.
    const std::vector<Case> cases = {
        {Json{{"type", "chat_message"}, {"command", "user_list"}}, K::chat_message},
        {Json{{"command", "user_list"}, {"type", "user_joined"}}, K::user_list},
        {Json{{"type", "nickname_update_response"}}, K::nickname_update_response},
        {Json{{"command", "chat_history"}}, K::chat_history},
        {Json{{"type", "user_left"}}, K::user_left},
        {Json{{"type", "private_message"}}, K::private_message},
        {Json{{"command", "private_message"}}, K::other},  // the outgoing form is not pushed
        {Json{{"type", "user_list"}}, K::other},
        {Json{{"status", "success"}}, K::other},
    };
    for (const auto& c : cases) EXPECT_EQ(wire::classify_pushed(c.message), c.kind) << c.message;
    // A reply that a request waits for has a status and no type. Any type marks the message as
    // pushed, even with a status beside it, and a message without a status is not a reply.
    EXPECT_TRUE(wire::is_awaited_reply(Json{{"status", "success"}}));
    EXPECT_FALSE(wire::is_awaited_reply(Json{{"status", "success"}, {"type", "x"}}));
    EXPECT_FALSE(wire::is_awaited_reply(Json{{"message", "x"}}));
}

TEST(ServerMessages, MissingFieldsTakeTheirDefaults) {
    const auto chat = wire::read_chat_message(Json{{"type", "chat_message"}});
    EXPECT_EQ(chat.nickname, "Unknown");
    EXPECT_EQ(chat.message, "");
    // The default is the current time, so only its shape can be checked: eight characters with a
    // colon after the hours.
    EXPECT_EQ(chat.timestamp.size(), 8u);  // the local time as HH:MM:SS
    EXPECT_EQ(chat.timestamp[2], ':');
    // A private message names its sender in "from", not in "nickname", and a timestamp that is
    // given is kept as it is.
    const auto pm = wire::read_private_message(
        Json{{"from", "bob"}, {"message", "x"}, {"timestamp", "01:02:03"}});
    EXPECT_EQ(pm.nickname, "bob");
    EXPECT_EQ(pm.timestamp, "01:02:03");
    EXPECT_EQ(wire::read_nickname_update_response(Json{{"status", "error"}}).message,
              "Nickname change failed");
    // An old message without a timestamp keeps an empty one. Filling in the current time, as for a
    // live chat message, would show a false time for it.
    const auto history = wire::read_chat_history(Json{{"messages", Json::array({Json::object()})}});
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].nickname, "Unknown");
    EXPECT_EQ(history[0].timestamp, "");
    EXPECT_TRUE(wire::read_users(Json{{"command", "user_list"}}).empty());
    EXPECT_EQ(wire::read_user_event_nickname(Json::object()), "Unknown");
    // A separate flag tells whether the reply had a message, so a caller can choose its own text
    // when there was none.
    EXPECT_FALSE(wire::read_status_reply(Json{{"status", "error"}}).has_message);
}

TEST(UsersList, AdminsInRedThenOwnEntryThenOthers) {
    using server::UserRow;
    // Entries may be bare nicknames or objects, mixed in one list. An object without a nickname is
    // still a member and is shown as "Unknown".
    const Json users =
        Json::array({"bob", Json{{"nickname", "Admin"}}, "me", "alice", Json::object()});
    // The flags are admin first, then own entry. "Admin" moves to the front and "me" follows with
    // its suffix, while the others keep the order of the list: "bob" stays before "alice", so
    // nothing is sorted by name.
    const std::vector<UserRow> expected = {{"Admin", true, false},
                                           {"me (You)", false, true},
                                           {"bob", false, false},
                                           {"alice", false, false},
                                           {"Unknown", false, false}};
    EXPECT_EQ(server::users_list_rows(users, "me"), expected);

    // The own entry stands after the admins even when the server does not list it.
    EXPECT_EQ(server::users_list_rows(Json::array({"ADMIN", "x"}), "me"),
              (std::vector<UserRow>{
                  {"ADMIN", true, false}, {"me (You)", false, true}, {"x", false, false}}));
    // Only an exact match is left out; a reserved own nickname gets no own entry.
    EXPECT_EQ(server::users_list_rows(Json::array({"Me"}), "me").size(), 2u);
    // Reserved names are recognised in any case, so "admin" in the list is an admin row although
    // the own nickname is spelt "Admin". No "(You)" row is added for it.
    EXPECT_EQ(server::users_list_rows(Json::array({"admin"}), "Admin"),
              (std::vector<UserRow>{{"admin", true, false}}));
}

TEST(UsersList, MemberAddressesOnlyWhereTheListNamesAUsablePort) {
    using server::MemberAddress;
    // Of these eleven entries five get an address. A usable main address needs a non-empty host
    // and a numeric port from 1 to 65535, so "base", "zero", "text", "big" and "nohost" are left
    // out, as is the bare name.
    const Json users = Json::array({
        "plain",                                              // a base hub's bare name
        Json{{"nickname", "base"}, {"address", "10.0.0.1"}},  // address without a port
        Json{{"nickname", "bob"}, {"address", "10.0.0.2"}, {"port", 40001}},
        Json{{"nickname", "ext"},
             {"address", "10.0.0.3"},
             {"file_address", "203.0.113.9"},
             {"port", 40002}},
        Json{{"nickname", "six"},
             {"address", "10.0.0.4"},
             {"port", 40003},
             {"address6", Json::array({"2001:DB8::5", 40003})}},
        Json{{"nickname", "local6"},
             {"address", "10.0.0.5"},
             {"port", 40004},
             {"address6", Json::array({"fe80::1", 40004})}},
        Json{{"nickname", "bad6"},
             {"address", "10.0.0.6"},
             {"port", 40005},
             {"address6", Json::array({"2001:db8::6", 70000})}},
        Json{{"nickname", "zero"}, {"address", "10.0.0.7"}, {"port", 0}},
        Json{{"nickname", "text"}, {"address", "10.0.0.8"}, {"port", "40006"}},
        Json{{"nickname", "big"}, {"address", "10.0.0.9"}, {"port", 65536}},
        Json{{"nickname", "nohost"}, {"address", ""}, {"port", 40007}},
    });
    // For "ext" the file_address replaces the address, with the same port. A bad address6 costs
    // only itself: "local6" (link-local) and "bad6" (port 70000) keep their IPv4 address with an
    // empty IPv6 host and port 0. The good one is stored in lower case.
    const server::MemberAddressesByNickname expected = {
        {"bob", MemberAddress{"10.0.0.2", 40001, "", 0}},
        {"ext", MemberAddress{"203.0.113.9", 40002, "", 0}},
        {"six", MemberAddress{"10.0.0.4", 40003, "2001:db8::5", 40003}},
        {"local6", MemberAddress{"10.0.0.5", 40004, "", 0}},
        {"bad6", MemberAddress{"10.0.0.6", 40005, "", 0}},
    };
    EXPECT_EQ(server::member_addresses_by_nickname(users), expected);
    // An object in place of the array gives an empty map, not an exception.
    EXPECT_TRUE(server::member_addresses_by_nickname(Json::object()).empty());
}

TEST(MessageSplit, CutsMessagesThatArriveTogether) {
    // The brace inside the first message's string must not end that message, so counting braces
    // without following the quotes would cut it in the wrong place. The blank between the two
    // messages belongs to neither piece.
    const auto pieces = server::split_concatenated_messages(
        R"({"type": "chat_message", "message": "a } b"} {"command": "user_list"})");
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ((*pieces)[0], R"({"type": "chat_message", "message": "a } b"})");
    EXPECT_EQ((*pieces)[1], R"({"command": "user_list"})");
    // No value comes back unless the text really holds several messages: one message alone, one
    // followed by something that is no message, one with a brace in a string, and an empty text.
    for (const char* text : {R"({"a": 1})", R"({"a": 1} x)", R"({"a": "{"})", ""})
        EXPECT_FALSE(server::split_concatenated_messages(text)) << text;
}
