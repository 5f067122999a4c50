// Private conversations: whom a row names, the lines shown, what is sent and when.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "base/app_log.h"
#include "chat/private_chats.h"
#include "chat/user_colors.h"
#include "fixtures/sandbox.h"

using namespace zandrel;
using namespace zandrel::chat;

TEST(PrivateChat, TargetOfAUsersListRow) {
    // The mark " (You)" is removed wherever it stands, so "a (You) b (You)" gives "a b". Only the
    // user's own marked row gives no target: "old_me" merely ends in the nickname, and "me"
    // without the mark counts as someone else.
    const struct {
        std::string row;
        std::optional<std::string> target;
    } cases[] = {
        {"me (You)", std::nullopt}, {"bob", "bob"}, {"old_me (You)", "old_me"},
        {"a (You) b (You)", "a b"}, {"me", "me"},
    };
    for (const auto& c : cases) EXPECT_EQ(private_chat_target(c.row, "me"), c.target) << c.row;
}

TEST(PrivateChat, AdminNameIsRedBoldOtherLinesPlain) {
    const ChatLine plain = private_line("bob", "hi http://x.org", "01:02:03");
    // A line has three spans: the time, the nickname with its colon, and the message.
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(line_text(plain), "[01:02:03] bob: hi http://x.org\n");
    for (const auto& span : plain) EXPECT_TRUE(span.tags.empty());
    // The sender's span names the nickname as sent, though it shows it made visible.
    const ChatLine forged = private_line("bob\n[00:00:00] eve", "x", "01:02:03");
    EXPECT_EQ(forged[1].nickname, "bob\n[00:00:00] eve");
    // The line break in the nickname is shown as a backslash and an n, so a sender cannot make one
    // message look like two.
    EXPECT_EQ(forged[1].text, "bob\\n[00:00:00] eve: ");
    // The nickname is matched without regard to case but shown as it was sent.
    for (const char* admin : {"ADMIN", "admin"}) {
        const ChatLine line = private_line(admin, "x", "01:02:03");
        ASSERT_EQ(line.size(), 3u);
        EXPECT_EQ(line_text(line), std::string("[01:02:03] ") + admin + ": x\n");
        EXPECT_EQ(line[1].tags, std::vector<std::string>{"admin_nickname"});
        EXPECT_TRUE(line[1].bold);
        EXPECT_EQ(line[1].color, admin_color);
        EXPECT_EQ(line[1].nickname, admin);
    }
}

TEST(PrivateChat, SendNeedsAConnectionNotARegistration) {
    ClientState state;
    state.nickname = "me";
    bool connection = false;
    std::string failure;
    std::vector<std::string> sent;
    // The first check answers no throughout, and messages still go out below; only the second one
    // decides. The captures are references, so the test can connect or make the sender fail later
    // on.
    PrivateChats chats(state, {[] { return false; }, [&] { return connection; },
                               [&](const wire::Json& m) {
                                   if (!failure.empty()) throw std::runtime_error(failure);
                                   sent.push_back(wire::dumps(m));
                               }});
    EXPECT_EQ(chats.send_pm("bob", "hello"), std::nullopt);
    connection = true;
    EXPECT_EQ(chats.send_pm("bob", "   "), std::nullopt);
    // Covers both refusals above: without a connection, and with a text of blanks alone, nothing
    // reached the sender.
    EXPECT_TRUE(sent.empty());

    const auto line = chats.send_pm("bob", " hé ");
    ASSERT_TRUE(line);
    // The blanks around the text are gone, and the accent is escaped in the JSON while the line
    // shown to the user keeps the letter itself.
    EXPECT_EQ(
        sent,
        std::vector<std::string>{
            R"({"command": "private_message", "from": "me", "to": "bob", "message": "h\u00e9"})"});
    EXPECT_TRUE(std::regex_match(line_text(*line), std::regex(R"(\[\d\d:\d\d:\d\d\] me: hé\n)")));

    test::Sandbox box;
    log::configure((box / "log").string());
    // From here the sender throws. The error must end in the log and not in the caller, and no
    // line comes back, so the user is not shown a message that was not sent.
    failure = "Broken pipe";
    EXPECT_EQ(chats.send_pm("bob", "again"), std::nullopt);
    // The log is closed before it is read and before the sandbox that holds it goes away.
    log::close_file();
    EXPECT_NE(box.read("log").find(" - ERROR - Error sending private message: Broken pipe\n"),
              std::string::npos);
}

TEST(PrivateChat, IncomingMessageWithoutTimeStampTakesTheLocalTime) {
    ClientState state;
    // Receiving needs no server, so the callbacks are left empty.
    PrivateChats chats(state, {});
    std::vector<std::pair<std::string, std::string>> got;
    QObject::connect(
        &chats, &PrivateChats::private_message_received, &chats,
        [&](const std::string& s, const ChatLine& l) { got.emplace_back(s, line_text(l)); });
    chats.handle_private_message("Bob", "yo", "05:06:07");
    chats.handle_private_message("Bob", "again");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::pair<std::string, std::string>{"Bob", "[05:06:07] Bob: yo\n"}));
    // The time is that of the run, so only its form is checked, while the stamp sent with the
    // first message is compared exactly.
    EXPECT_TRUE(std::regex_match(got[1].second, std::regex(R"(\[\d\d:\d\d:\d\d\] Bob: again\n)")));
}
