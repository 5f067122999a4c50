// Two whole clients on the real zandrel-hub: the user menu on one's users list reaches the
// other: User info shows what the other's file server tells, Browse files its shares.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/file_explorer_client.h"
#include "chat/view/chat_tab.h"
#include "chat/view/private_chat_tabs.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hub_process.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "people/view/browse_tab.h"
#include "people/view/browse_tabs.h"
#include "people/view/user_info_dialog.h"

using namespace zandrel;
using namespace std::chrono_literals;

namespace {

// One complete client with its own directory, settings and recording desktop, so that two can run
// in one process without sharing files. Members are destroyed in reverse order: the client goes
// first, while its desktop and directory still exist.
struct Member {
    // Share and settings are written first, because the client reads them while it is constructed.
    // The text in more follows the [Client] keys, so its lines belong to that section.
    Member(const std::string& nickname, const test::HubProcess& hub, const std::string& more = {})
        : desktop(std::make_shared<test::FakeDesktop>()) {
        // 2048 bytes, which the browse tab later shows as 2.0 KB.
        box.write("share/song.mp3", std::string(2048, 's'));
        box.write("client_settings.ini",
                  "[Client]\nnickname = " + nickname + "\nsecurity_key = " + hub.key() +
                      "\nclient_port = 0\nshared_folders = " + (box / "share").string() + "\n" +
                      more);
        ClientOptions o;
        o.command_line = {hub.host(), hub.port(), std::nullopt};
        o.working_dir = box.str();
        o.desktop = desktop;
        o.exit_process_on_close = false;
        o.registration_delay = std::chrono::milliseconds(200);
        client = std::make_unique<FileExplorerClient>(std::move(o));
    }
    // Closes the client properly before the members go.
    ~Member() { client->on_closing(); }

    chat::ChatTab& tab() { return *client->chat_tab(); }
    // Gives null while nobody of that name is listed, which lets a test poll it until the hub's
    // list arrives.
    QListWidgetItem* row(const QString& text) {
        const auto found = tab().users_list()->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.front();
    }
    // Right-clicks the row and chooses the user menu's item of that name.
    void choose(const QString& row_text, const char* action) {
        // The row must already be listed, as row() is used here without a null check.
        // visualItemRect() answers in viewport coordinates, so the event goes to the viewport and
        // not to the list.
        QListWidget* list = tab().users_list();
        const QPoint at = list->visualItemRect(row(row_text)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        QMenu* menu = nullptr;
        // Menus from earlier calls may still be children of the tab, so the visible one is taken.
        for (QMenu* open : tab().findChildren<QMenu*>(QStringLiteral("user_menu")))
            if (open->isVisible()) menu = open;
        // A fatal assertion in a helper leaves only the helper; the calling test runs on.
        ASSERT_NE(menu, nullptr);
        QAction* item = menu->findChild<QAction*>(QString::fromUtf8(action));
        ASSERT_NE(item, nullptr) << action;
        // Triggering runs directly connected slots before it returns. Closing the menu afterwards
        // keeps it from being taken for the open one at the next call.
        item->trigger();
        menu->close();
    }

    test::Sandbox box;
    std::shared_ptr<test::FakeDesktop> desktop;
    std::unique_ptr<FileExplorerClient> client;
};

}  // namespace

TEST(UserMenuHub, TheUsersListReachesTheMemberItNames) {
    test::HubProcess hub;
    Member alice("alice", hub);
    Member bob("bob", hub, "user_description = \"Bob here\\nmostly jazz\"\n");
    ASSERT_TRUE(test::wait_for([&] { return alice.row(QStringLiteral("bob")) != nullptr; }, 20s));
    // Being listed is not enough: bob's file server must be listening before alice asks it for
    // anything. His configured port is 0, so the real one is known only now.
    ASSERT_TRUE(
        test::wait_for([&] { return bob.client->peer_file_server().listening_port() > 0; }, 20s));

    alice.choose(QStringLiteral("bob"), "user_info_action");
    people::UserInfoDialog* dialog = alice.client->user_info_dialogs()->dialog("bob");
    ASSERT_NE(dialog, nullptr);
    // The label becomes visible once bob's answer is in; if it never does, the status text printed
    // tells how far the request got.
    ASSERT_TRUE(test::wait_for([&] { return dialog->shared_label()->isVisible(); }, 20s))
        << dialog->status_label()->text().toStdString();
    // The settings file holds a backslash and an n, which must come out as a real line break after
    // the trip.
    EXPECT_EQ(dialog->description_box()->toPlainText(), QStringLiteral("Bob here\nmostly jazz"));
    EXPECT_TRUE(dialog->client_label()->text().startsWith(QStringLiteral("Client: Zandrel ")));

    alice.choose(QStringLiteral("bob"), "copy_nickname_action");
    ASSERT_FALSE(alice.desktop->calls_of("clipboard").empty());
    EXPECT_EQ(alice.desktop->calls_of("clipboard").back().text, "bob");

    alice.choose(QStringLiteral("bob"), "private_message_action");
    EXPECT_NE(alice.client->private_chat_tabs()->conversation("bob"), nullptr);

    // Browse files opens bob's tab, which reaches him where the hub's list says.
    alice.choose(QStringLiteral("bob"), "browse_files_action");
    people::BrowseTab* browse = alice.client->browse_tabs()->tab("bob");
    ASSERT_NE(browse, nullptr);
    // The reply arrives later, so the summary is polled. It counts the share folder and song.mp3,
    // 2048 / 1024 = 2.0 KB.
    EXPECT_TRUE(test::wait_for(
        [&] { return browse->status_text() == QStringLiteral("1 folder, 1 file, 2.0 KB"); }, 20s))
        << browse->status_text().toStdString();

    // Comes last, so the earlier actions run while bob is not yet ignored.
    alice.choose(QStringLiteral("bob"), "ignore_action");
    EXPECT_TRUE(alice.client->state().ignored_users.contains("bob"));
}
