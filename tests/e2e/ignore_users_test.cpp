// A whole client that ignores a member, on the real zandrel-hub: the pest's lines show neither
// in the room (live or in the history on joining) nor privately, and the room's log still keeps
// them, marked. Another member's lines, sent after the pest's, tell when the pest's have come.
#include <gtest/gtest.h>

#include <QPushButton>

#include "app/file_explorer_client.h"
#include "chat/view/chat_tab.h"
#include "chat/view/private_chat_tabs.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "wire/server_messages.h"

using namespace zandrel;
using namespace std::chrono_literals;

TEST(IgnoreUsers, AnIgnoredMembersLinesShowNowhereAndTheLogKeepsThemMarked) {
    test::HubProcess hub;
    test::RawClient pest(hub);
    ASSERT_EQ(test::registered(pest, hub, "0ddba11a", "pest")["status"], "success");
    // Pest's line is sent and echoed before ally even registers, so it stands ahead of ally's in
    // the room's history.
    pest.send(wire::make_send_chat("0ddba11a", "pest", "old pest line"));
    ASSERT_EQ(pest.next("chat_message")["message"], "old pest line");
    test::RawClient ally(hub);
    ASSERT_EQ(test::registered(ally, hub, "a11ea11e", "ally")["status"], "success");
    ally.send(wire::make_send_chat("a11ea11e", "ally", "old ally line"));
    ASSERT_EQ(ally.next("chat_message")["message"], "old ally line");

    test::Sandbox box;
    // The ignore list is in the settings before the client is constructed, so it already applies
    // to the history received on joining.
    box.write("client_settings.ini", "[Client]\nnickname = reader\nsecurity_key = " + hub.key() +
                                         "\nignored_users = [\"pest\"]\n");
    ClientOptions o;
    o.command_line = {hub.host(), hub.port(), std::nullopt};
    o.working_dir = box.str();
    o.desktop = std::make_shared<test::FakeDesktop>();
    o.exit_process_on_close = false;
    o.registration_delay = std::chrono::milliseconds(200);
    FileExplorerClient reader(std::move(o));
    chat::ChatTextView* room = reader.chat_tab()->chat_display();
    chat::PrivateChatTabs* pms = reader.private_chat_tabs();
    auto room_shows = [&](const char* text) {
        return room->toPlainText().contains(QString::fromUtf8(text));
    };
    // Reads the file afresh on each call, because the client keeps writing to it. Searches that
    // include the "] " before the name and the blank line after the text match one whole entry: "]
    // ally: ally line" is not found in "] ally: old ally line".
    auto log_holds = [&](const std::string& text) {
        return box.read("chat_history.log").find(text) != std::string::npos;
    };
    // False both when there is no conversation with that member and when there is one without the
    // text, so a negative result alone does not tell which.
    auto conversation_shows = [&](const char* who, const char* text) {
        auto* view = pms->conversation(who);
        return view && view->toPlainText().contains(QString::fromUtf8(text));
    };

    // Ally's line is the later one in the history, so once it shows, pest's has had its turn and
    // its absence can be checked at once.
    ASSERT_TRUE(test::wait_for([&] { return room_shows("old ally line"); }, 20s));
    EXPECT_FALSE(room_shows("old pest line"));
    // The private messages below are addressed to reader by nickname, so the client has to be in
    // the room first; its enabled send button is taken as the sign.
    ASSERT_TRUE(test::wait_for([&] { return reader.chat_tab()->send_btn()->isEnabled(); }, 20s));

    pest.send(wire::make_send_chat("0ddba11a", "pest", "pest line"));
    pest.send(wire::make_private_message("pest", "reader", "pest whisper"));
    ally.send(wire::make_send_chat("a11ea11e", "ally", "ally line"));
    ally.send(wire::make_private_message("ally", "reader", "ally whisper"));
    ASSERT_TRUE(test::wait_for([&] { return conversation_shows("ally", "ally whisper"); }));
    // The log entry shows that the client has received and handled pest's line, so its absence
    // from the room below means it was hidden and not merely late.
    ASSERT_TRUE(test::wait_for([&] { return log_holds("] [ignored] pest: pest line\n\n"); }));
    EXPECT_TRUE(room_shows("ally line"));
    EXPECT_FALSE(room_shows("pest line"));
    // Pest's whisper must not even create a conversation; the sender count of 1 is ally alone.
    EXPECT_EQ(pms->conversation("pest"), nullptr) << "a tab opened for an ignored member";
    EXPECT_EQ(pms->sender_count(), 1u);
    EXPECT_TRUE(log_holds("] ally: ally line\n\n"));
    EXPECT_FALSE(log_holds("] [ignored] ally"));

    // Ignored while a conversation is open: the tab stays, their new lines do not show.
    reader.state().ignored_users.add("ally");
    // The whisper goes first and the marker second on the same connection, so when the marker
    // reaches the log the whisper has been dealt with too. The marker has to be looked for in the
    // log, since the room no longer shows ally's lines.
    ally.send(wire::make_private_message("ally", "reader", "hidden whisper"));
    ally.send(wire::make_send_chat("a11ea11e", "ally", "marker"));
    ASSERT_TRUE(test::wait_for([&] { return log_holds("] [ignored] ally: marker\n\n"); }));
    // Needed before the next check, which would also hold if the tab had been closed.
    ASSERT_NE(pms->conversation("ally"), nullptr);
    EXPECT_FALSE(conversation_shows("ally", "hidden whisper"));
    EXPECT_FALSE(room_shows("marker"));

    // Unignored, the next lines show again.
    reader.state().ignored_users.remove("pest");
    // Only pest was taken off the list, so this line comes from pest; ally is still ignored.
    pest.send(wire::make_send_chat("0ddba11a", "pest", "welcome back"));
    ASSERT_TRUE(test::wait_for([&] { return room_shows("welcome back"); }));
}
