// Named rooms with the real zandrel-hub and whole clients in this process: joining from the
// Rooms dialog, lines between three members, history for a newcomer, the ignore list, leaving
// by closing the tab, rooms remembered across a restart, and clients and hubs of the base
// protocol untouched. With ZANDREL_SCREENSHOT_DIR set the room list and a room tab are kept
// there as rooms.png.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeWidget>
#include <cstdlib>

#include "app/file_explorer_client.h"
#include "chat/rooms.h"
#include "chat/view/chat_tab.h"
#include "chat/view/private_chat_tabs.h"
#include "chat/view/room_tabs.h"
#include "fixtures/base_protocol_programs.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "ui/main_window.h"

using namespace zandrel;
using namespace std::chrono_literals;

namespace {

// One whole client that can be stopped and started again inside a test. The sandbox and the hub
// address outlive the FileExplorerClient object, so a second start() finds the settings the first
// run saved. The constructor starts the client at once; the helpers below dereference `client`
// unchecked, so they may not be called between stop() and start().
struct RoomClient {
    RoomClient(const std::string& nickname, const std::string& host, int port,
               const std::string& key)
        : host_(host), port_(port) {
        // Written once, before start(), and never by start() itself: a restart would otherwise
        // wipe what the client saved in between, such as its joined rooms. The hub's address is
        // not in it but goes in through the command line at each start.
        box.write("client_settings.ini",
                  "[Client]\nnickname = " + nickname + "\nsecurity_key = " + key + "\n");
        start();
    }
    RoomClient(const std::string& nickname, const test::HubProcess& hub)
        : RoomClient(nickname, hub.host(), hub.port(), hub.key()) {}
    ~RoomClient() { stop(); }

    void start() {
        ClientOptions o;
        o.command_line = {host_, port_, std::nullopt};
        o.working_dir = box.str();
        o.desktop = std::make_shared<test::FakeDesktop>();
        // The client shares the test's process, so closing it must not end that process.
        o.exit_process_on_close = false;
        o.registration_delay = std::chrono::milliseconds(200);
        client = std::make_unique<FileExplorerClient>(std::move(o));
    }
    // Runs the client's own shutdown before destroying it. With no client it does nothing, so the
    // destructor can follow an explicit stop().
    void stop() {
        if (client) client->on_closing();
        client.reset();
    }

    chat::Rooms& rooms() { return *client->rooms(); }
    QTabWidget& notebook() { return test::part<QTabWidget>(*client->main_window(), "notebook"); }
    chat::RoomTab* tab(const std::string& room) { return client->room_tabs()->tab(room); }
    // Asks for both the joined room and its tab, so once a wait on this succeeds, tab(room) can be
    // used without a null check.
    bool joined(const std::string& room) {
        const chat::NamedRoom* r = rooms().room(room);
        return r && r->joined() && tab(room);
    }
    // Without a tab the text is empty, so shows() can be polled before the room opens. For the
    // same reason a check that something is not shown means something only after joined().
    QString view_text(const std::string& room) {
        chat::RoomTab* t = tab(room);
        return t ? t->room_view()->toPlainText() : QString();
    }
    bool shows(const std::string& room, const std::string& text) {
        return view_text(room).contains(QString::fromStdString(text));
    }
    // Whether the block holding the text is shown (an ignored sender's are hidden).
    bool line_visible(const std::string& room, const std::string& text) {
        // The tab must exist. The first block containing the text decides, and a text found
        // nowhere gives false just as a hidden one does, so pair a false result with proof that
        // the line had arrived.
        const QTextDocument* document = tab(room)->room_view()->document();
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
            if (b.text().contains(QString::fromStdString(text))) return b.isVisible();
        return false;
    }
    // Names in the order of the list's rows, which the tests compare exactly; empty while there is
    // no tab.
    std::vector<std::string> members(const std::string& room) {
        std::vector<std::string> out;
        if (chat::RoomTab* t = tab(room))
            for (int i = 0; i < t->members_list()->count(); ++i)
                out.push_back(t->members_list()->item(i)->text().toStdString());
        return out;
    }
    // Goes through the entry field and the Return key, as a user would. The room's tab must be
    // open.
    void say(const std::string& room, const QString& text) {
        QLineEdit* entry = tab(room)->message_entry();
        entry->setText(text);
        QTest::keyClick(entry, Qt::Key_Return);
    }

    // Declared before the client so that it is destroyed after it: the client's working directory
    // lasts as long as the client does.
    test::Sandbox box;
    std::unique_ptr<FileExplorerClient> client;

  private:
    std::string host_;
    int port_;
};

// Does nothing unless the variable is set, and ignores a failed save, so a picture never decides a
// test's result.
void keep_picture(const QImage& image, const char* name) {
    if (const char* dir = std::getenv("ZANDREL_SCREENSHOT_DIR"))
        image.save(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(name));
}

}  // namespace

TEST(RoomsHub, ThreeMembersJoinTalkIgnoreAndLeave) {
    test::HubProcess hub;
    RoomClient alice("alice", hub), bob("bob", hub), carol("carol", hub);
    // Rooms can be joined only once the hub has offered them, which takes a connection first,
    // hence the longer wait.
    for (RoomClient* c : {&alice, &bob, &carol})
        ASSERT_TRUE(test::wait_for([c] { return c->rooms().offered(); }, 15s));

    // alice opens a new room from the dialog.
    QPushButton* rooms_btn = alice.client->chat_tab()->rooms_btn();
    ASSERT_TRUE(rooms_btn->isEnabled());
    QTest::mouseClick(rooms_btn, Qt::LeftButton);
    chat::RoomsDialog* dialog = alice.client->room_tabs()->room_list();
    ASSERT_TRUE(dialog && dialog->isVisible());
    dialog->name_entry()->setText(QStringLiteral("Jazz"));
    QTest::mouseClick(dialog->join_btn(), Qt::LeftButton);
    ASSERT_TRUE(test::wait_for([&] { return alice.joined("Jazz"); }));
    EXPECT_EQ(alice.notebook().tabText(alice.notebook().currentIndex()), QStringLiteral("#Jazz"));

    // bob names it in another case and gets the room as it was created.
    ASSERT_TRUE(bob.rooms().join("jazz"));
    ASSERT_TRUE(test::wait_for([&] { return bob.joined("Jazz"); }));
    EXPECT_EQ(bob.rooms().room("jazz")->name(), "Jazz");
    ASSERT_TRUE(test::wait_for([&] {
        return alice.members("Jazz") == std::vector<std::string>{"alice", "bob"};
    }));

    // A double-click on a member opens the conversation with them; on oneself, nothing.
    QListWidget* members = alice.tab("Jazz")->members_list();
    // The list was just seen to be alice, bob: row 0 is alice herself and must open nothing, row 1
    // must open the conversation with bob.
    for (int row : {0, 1}) {
        QListWidgetItem* item = members->item(row);
        item->setSelected(true);
        QTest::mouseDClick(members->viewport(), Qt::LeftButton, {},
                           members->visualItemRect(item).center());
    }
    EXPECT_TRUE(alice.client->private_chat_tabs()->conversation("bob"));
    EXPECT_FALSE(alice.client->private_chat_tabs()->conversation("alice"));
    alice.notebook().setCurrentWidget(alice.tab("Jazz"));

    alice.say("Jazz", QStringLiteral("hello from alice"));
    EXPECT_TRUE(alice.tab("Jazz")->message_entry()->text().isEmpty());
    ASSERT_TRUE(test::wait_for([&] { return bob.shows("Jazz", "alice: hello from alice"); }));
    bob.say("Jazz", QStringLiteral("bob was here"));
    ASSERT_TRUE(test::wait_for([&] { return alice.shows("Jazz", "bob: bob was here"); }));

    // carol ignores bob: the history she finds and his later lines show without him.
    carol.client->state().ignored_users.add("bob");
    ASSERT_TRUE(carol.rooms().join("JAZZ"));
    ASSERT_TRUE(test::wait_for([&] { return carol.joined("Jazz"); }));
    // Checked without a wait: the history has to be in the view by the time the room counts as
    // joined.
    EXPECT_TRUE(carol.shows("Jazz", "alice: hello from alice"))
        << carol.view_text("Jazz").toStdString();
    EXPECT_FALSE(carol.shows("Jazz", "bob was here"));
    EXPECT_EQ(carol.members("Jazz"), (std::vector<std::string>{"alice", "bob", "carol"}));
    bob.say("Jazz", QStringLiteral("second from bob"));
    // Alice seeing bob's line proves that the hub has handled it before she sends hers. Once carol
    // shows "after bob", bob's earlier line has had its chance to appear, and its absence means
    // that it was ignored, not late.
    ASSERT_TRUE(test::wait_for([&] { return alice.shows("Jazz", "bob: second from bob"); }));
    alice.say("Jazz", QStringLiteral("after bob"));
    ASSERT_TRUE(test::wait_for([&] { return carol.shows("Jazz", "alice: after bob"); }));
    EXPECT_FALSE(carol.shows("Jazz", "second from bob"));
    // The sender shows each own line once: as it sends, never again from the hub.
    ASSERT_TRUE(test::wait_for([&] { return bob.shows("Jazz", "alice: after bob"); }));
    // Each view already holds a line sent later by the other member, so a copy of the own line
    // sent back by the hub would have been counted here.
    EXPECT_EQ(alice.view_text("Jazz").count(QStringLiteral("hello from alice")), 1);
    EXPECT_EQ(bob.view_text("Jazz").count(QStringLiteral("second from bob")), 1);

    // alice ignores bob now: his lines already shown are hidden at once, hers stay.
    alice.client->state().ignored_users.add("bob");
    EXPECT_FALSE(alice.line_visible("Jazz", "bob was here"));
    EXPECT_TRUE(alice.line_visible("Jazz", "hello from alice"));
    alice.client->state().ignored_users.remove("bob");
    EXPECT_TRUE(alice.line_visible("Jazz", "bob was here"));

    // Those already in hear of the newcomer.
    ASSERT_TRUE(test::wait_for([&] {
        return alice.members("Jazz") == std::vector<std::string>{"alice", "bob", "carol"};
    }));

    // The list, with its member counts.
    QTest::mouseClick(dialog->refresh_btn(), Qt::LeftButton);
    // The answer to the refresh comes from the hub, so the rows are polled; the size is tested
    // first because rows[0] exists only when the room was found.
    ASSERT_TRUE(test::wait_for([&] {
        const auto rows = dialog->room_list()->findItems(QStringLiteral("Jazz"), Qt::MatchExactly);
        return rows.size() == 1 && rows[0]->text(1) == QStringLiteral("3");
    }));
    alice.notebook().setCurrentWidget(alice.tab("Jazz"));
    alice.client->main_window()->resize(900, 560);
    // As the user sees it: the window in front, so the shown tab carries no unread mark.
    alice.client->main_window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(alice.client->main_window()));
    QApplication::processEvents();
    {
        const QImage window = alice.client->main_window()->grab().toImage();
        const QImage list = dialog->grab().toImage();
        // Both pictures side by side with a gap of 16 pixels, as high as the taller one: a window
        // 900 wide puts the list at x = 916.
        QImage both(window.width() + list.width() + 16, std::max(window.height(), list.height()),
                    QImage::Format_RGB32);
        // A new QImage has undefined pixels; the fill covers the gap and the space under the
        // shorter picture.
        both.fill(Qt::white);
        QPainter painter(&both);
        painter.drawImage(0, 0, window);
        painter.drawImage(window.width() + 16, 0, list);
        painter.end();
        keep_picture(both, "rooms.png");
    }

    // alice closes the tab (Ctrl+W): she leaves, the others see her go.
    chat::RoomTab* tab = alice.tab("Jazz");
    // The main window must be active and the focus inside the tab for Ctrl+W to reach it, so the
    // dialog goes first.
    dialog->close();
    alice.client->main_window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(alice.client->main_window()));
    tab->message_entry()->setFocus();
    QTest::keyClick(tab->message_entry(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(test::wait_for([&] { return !alice.tab("Jazz"); }));
    // A room left here must not be joined again at the next start.
    EXPECT_TRUE(alice.client->state().joined_rooms.empty());
    ASSERT_TRUE(test::wait_for([&] {
        return bob.members("Jazz") == std::vector<std::string>{"bob", "carol"};
    }));
}

TEST(RoomsHub, JoinedRoomsAreRememberedAcrossARestart) {
    test::HubProcess hub;
    RoomClient alice("alice", hub);
    ASSERT_TRUE(test::wait_for([&] { return alice.rooms().offered(); }, 15s));
    ASSERT_TRUE(alice.rooms().join("Jazz"));
    ASSERT_TRUE(alice.rooms().join("Blues"));
    ASSERT_TRUE(test::wait_for([&] { return alice.joined("Jazz") && alice.joined("Blues"); }));
    // Read while the client still runs, so the rooms are saved as they are joined and not only at
    // shutdown.
    EXPECT_NE(alice.box.read("client_settings.ini").find(R"(joined_rooms = ["Jazz","Blues"])"),
              std::string::npos)
        << alice.box.read("client_settings.ini");

    alice.stop();
    alice.start();
    // Nothing calls join() after the restart: the rooms can come only from the settings file in
    // the same sandbox.
    ASSERT_TRUE(test::wait_for([&] { return alice.joined("Jazz") && alice.joined("Blues"); }, 15s));
    EXPECT_EQ(alice.client->state().joined_rooms, (std::vector<std::string>{"Jazz", "Blues"}));
}

TEST(RoomsHub, ABaseProtocolClientIsSentNoRoomMessage) {
    test::HubProcess hub;
    // Registered before any room exists, so all the room traffic below happens while it is
    // connected.
    test::RawClient old(hub);
    ASSERT_EQ(test::registered(old, hub, "0dd0c1e7", "old").value("status", ""), "success");
    RoomClient alice("alice", hub), bob("bob", hub);
    for (RoomClient* c : {&alice, &bob})
        ASSERT_TRUE(test::wait_for([c] { return c->rooms().offered(); }, 15s));
    ASSERT_TRUE(alice.rooms().join("Jazz"));
    ASSERT_TRUE(bob.rooms().join("Jazz"));
    ASSERT_TRUE(test::wait_for([&] { return alice.joined("Jazz") && bob.joined("Jazz"); }));
    bob.say("Jazz", QStringLiteral("in the room"));
    // Makes sure the hub has passed the room line on before the public line is sent.
    ASSERT_TRUE(test::wait_for([&] { return alice.shows("Jazz", "bob: in the room"); }));
    // Then a public line, which the old client is sent: everything before it was read.
    alice.client->chat_tab()->message_entry()->setText(QStringLiteral("in public"));
    alice.client->chat_tab()->send_message();
    // Reads up to the public line and checks each message on the way. A message without a command
    // counts as an empty one and passes; a null message fails the ASSERT, which also leaves the
    // loop.
    for (;;) {
        const wire::Json m = old.next({}, 10.0);
        ASSERT_FALSE(m.is_null()) << "the public line never came";
        EXPECT_FALSE(wire::text_member(m, "command", "").starts_with("room_")) << wire::dumps(m);
        if (wire::text_member(m, "type", "") == "chat_message" &&
            wire::text_member(m, "message", "") == "in public")
            break;
    }
}

TEST(RoomsHub, AHubOfTheBaseProtocolOffersNoRooms) {
    test::BaseProtocolHub hub;
    RoomClient alice("alice", "127.0.0.1", hub.port(), hub.key());
    // Waits for the connection, as offered() is no sign to wait for here; before it, a disabled
    // button would say nothing about the hub.
    ASSERT_TRUE(test::wait_for(
        [&] { return alice.client->server_connection().connected_to_server(); }, 15s));
    QPushButton* rooms_btn = alice.client->chat_tab()->rooms_btn();
    EXPECT_FALSE(rooms_btn->isEnabled());
    EXPECT_EQ(rooms_btn->toolTip(), QStringLiteral("This server has no rooms"));
    EXPECT_FALSE(alice.rooms().join("Jazz"));
    EXPECT_FALSE(alice.tab("Jazz"));
    // Looks at what the hub received, after the join() attempt: the client must not send room
    // commands to a hub that does not know them.
    for (const auto& r : hub.received())
        EXPECT_FALSE(r["message"].value("command", "").starts_with("room")) << r.dump();
}
