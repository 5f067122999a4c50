// The user menu on every surface that shows people (room tabs among them), and the user info
// dialog.
#include "people/view/user_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeView>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/view/create_chat_tab.h"
#include "chat/view/private_chat_tabs.h"
#include "chat/view/room_tabs.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "fixtures/scripted_peer.h"
#include "fixtures/search_server.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "people/view/user_info_dialog.h"
#include "search/view/results_view.h"
#include "settings/nickname_list.h"

using namespace zandrel;
using people::UserActions;
using wire::Json;

namespace {

// What the menu asked for, in order: the action's object name, the nickname and the address
// it was handed ("" when none).
struct Asked {
    std::string action;
    std::string nickname;
    std::string address;
    // Equality over all three fields lets a test compare the whole list of calls, so a missing,
    // extra or misplaced call fails it.
    bool operator==(const Asked&) const = default;
};

std::string address_text(const std::optional<downloads::PeerAddresses>& known) {
    return known ? known->host + ":" + std::to_string(known->port) : std::string();
}

// Pictures for the docs when ZANDREL_SCREENSHOT_DIR is set (scripts/screenshots).
void keep(const QImage& image, const char* name) {
    if (const char* dir = std::getenv("ZANDREL_SCREENSHOT_DIR")) {
        QDir(QString::fromUtf8(dir)).mkpath(QStringLiteral("screenshots"));
        image.save(QString::fromUtf8(dir) + QStringLiteral("/screenshots/") +
                   QString::fromUtf8(name));
    }
}

// As the desktop delivers it: the context-menu request at a point of the widget.
void right_click(QWidget* widget, QPoint pos) {
    // The position is given twice, in the widget's own coordinates and on the screen, where a menu
    // pops up. sendEvent() delivers the event before it returns, so a caller can look for the
    // opened menu at once.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
}

QStringList action_names(const QMenu& menu) {
    QStringList names;
    for (QAction* a : menu.actions())
        if (!a->isSeparator()) names << a->objectName();
    return names;
}

QAction* action_named(const QMenu& menu, const char* name) {
    for (QAction* a : menu.actions())
        if (a->objectName() == QLatin1String(name)) return a;
    return nullptr;
}

// Chooses the menu's item of that name; a failure where there is none.
void choose(const QMenu& menu, const char* name) {
    // An ASSERT in a helper ends the helper, not the test that called it; the failure is recorded
    // and the test goes on. trigger() also leaves an open menu open, which is why the callers
    // close it themselves.
    QAction* action = action_named(menu, name);
    ASSERT_NE(action, nullptr) << name;
    action->trigger();
}

// The user menu that opened as a child of parent, if one is open.
QMenu* open_user_menu(const QObject& parent) {
    // Searches the descendants at any depth by object name and asks for visibility, because a menu
    // that was closed may still exist as a child.
    for (QMenu* menu : parent.findChildren<QMenu*>(QStringLiteral("user_menu")))
        if (menu->isVisible()) return menu;
    return nullptr;
}

// Plays a server link whose first two callbacks answer true and whose last one drops the message.
// No network is touched, and what the server would answer has to be fed in by the test.
struct FakeServer {
    chat::ServerLink link() {
        return {[] { return true; }, [] { return true; }, [](const Json&) {}};
    }
};

class UserMenuTest : public ::testing::Test {
  protected:
    // Builds the menu's actions out of recorders, so choosing such an item leaves an entry in
    // asked and opens nothing. Ignore and ban have no recorder: the actions get pointers to the
    // state's own lists, and the tests look at those.
    UserMenuTest() : paths(box.str()), room(state, paths, desktop, server.link()) {
        state.peer_id = "0badc0de";
        state.nickname = "me";
        // Reads the state on each call, so a later change of the nickname would be seen too.
        actions.own_nickname = [this] { return state.nickname; };
        const auto record = [this](const char* action) {
            return [this, action](const std::string& nickname,
                                  const std::optional<downloads::PeerAddresses>& known) {
                asked.push_back({action, nickname, address_text(known)});
            };
        };
        const auto record_nickname = [this](const char* action) {
            return [this, action](const std::string& nickname) {
                asked.push_back({action, nickname, ""});
            };
        };
        actions.browse = record("browse");
        actions.user_info = record("user_info");
        actions.private_message = record_nickname("private_message");
        actions.copy_nickname = record_nickname("copy_nickname");
        actions.ignored_users = &state.ignored_users;
        actions.banned_users = &state.banned_users;
        notebook.resize(900, 600);
    }

    chat::ChatTab* make_chat_tab() {
        chat::ChatTab* tab = chat::create_chat_tab(notebook, room, desktop);
        tab->set_user_actions(actions);
        notebook.setCurrentWidget(tab);
        // Shown and laid out before it is handed back, because the row and cursor rectangles the
        // tests click on need a real layout.
        notebook.show();
        QApplication::processEvents();
        return tab;
    }

    // A viewport point inside the first character of text in the view.
    static QPoint point_of(chat::ChatTextView* view, const QString& text) {
        // The first match counts, so the text looked for must not occur earlier in the view. The
        // cursor's rectangle sits on the character's left edge in viewport coordinates, and 3
        // pixels to the right of it is inside the character.
        const auto at = view->document()->toPlainText().indexOf(text);
        EXPECT_GE(at, 0) << text.toStdString();
        QTextCursor c(view->document());
        c.setPosition(static_cast<int>(at));
        const QRect r = view->cursorRect(c);
        return QPoint(r.left() + 3, r.center().y());
    }

    // Members are built in this order: the paths need the sandbox, and the room needs state,
    // paths, desktop and server. The notebook comes later, so its tabs are gone before the room
    // they show.
    test::Sandbox box;
    ClientPaths paths;
    ClientState state;
    test::FakeDesktop desktop;
    FakeServer server;
    chat::ChatRoom room;
    QTabWidget notebook;
    UserActions actions;
    std::vector<Asked> asked;
};

}  // namespace

// Works on menus that are not shown: add_user_items() fills a plain QMenu, and trigger() needs no
// window.
TEST_F(UserMenuTest, ItemsDoWhatTheyNameAndIgnoreAndBanShowTheListsState) {
    QMenu menu;
    ASSERT_TRUE(people::add_user_items(menu, actions, "bob"));
    EXPECT_EQ(action_names(menu),
              (QStringList{QStringLiteral("browse_files_action"),
                           QStringLiteral("private_message_action"),
                           QStringLiteral("user_info_action"), QStringLiteral("ignore_action"),
                           QStringLiteral("ban_action"), QStringLiteral("copy_nickname_action")}));
    for (const char* name : {"browse_files_action", "private_message_action", "user_info_action",
                             "copy_nickname_action"})
        choose(menu, name);
    EXPECT_EQ(asked, (std::vector<Asked>{{"browse", "bob", ""},
                                         {"private_message", "bob", ""},
                                         {"user_info", "bob", ""},
                                         {"copy_nickname", "bob", ""}}));

    // One entry for each list: on is the text while the nickname is not listed, off the text once
    // it is.
    struct Toggle {
        const char* action;
        NicknameList& list;
        QString on, off;
    };
    const Toggle toggles[] = {
        {"ignore_action", state.ignored_users, QStringLiteral("Ignore"),
         QStringLiteral("Unignore")},
        {"ban_action", state.banned_users, QStringLiteral("Ban"), QStringLiteral("Unban")},
    };
    for (const Toggle& t : toggles) {
        SCOPED_TRACE(t.action);
        // In the first round bob is not listed: the text is Ignore and the click adds the
        // nickname. The second round starts from that, reads Unignore and takes it out, so the
        // list ends without bob, as it began.
        for (bool listed : {false, true}) {
            QMenu fresh;
            people::add_user_items(fresh, actions, "bob");
            QAction* toggle = action_named(fresh, t.action);
            ASSERT_NE(toggle, nullptr);
            EXPECT_EQ(toggle->text(), listed ? t.off : t.on);
            toggle->trigger();
            EXPECT_EQ(t.list.contains("bob"), !listed);
        }
    }

    // This client's own nickname gets no menu at all.
    QMenu own;
    // The own nickname is "me" in this fixture. The menu must stay empty, and the false result
    // tells the caller that there is nothing to show.
    EXPECT_FALSE(people::add_user_items(own, actions, "me"));
    EXPECT_TRUE(own.actions().isEmpty());
}

TEST_F(UserMenuTest, UsersListRowOpensTheMenuOfItsNicknameButTheOwnEntryNone) {
    chat::ChatTab* tab = make_chat_tab();
    // The own entry's row reads "me (You)"; a nickname may itself end like one.
    tab->show_users({{"ADMIN", true, false},
                     {"me (You)", false, true},
                     {"bob", false, false},
                     {"dave (You)", false, false}});
    room.add_chat_message("bob", "anyone got the live album?", std::string("12:00:01"));
    QListWidget* list = tab->users_list();
    const auto row_point = [&](int row) { return list->visualItemRect(list->item(row)).center(); };

    // Row 1 carries the flag for the own entry, the last field, so it opens nothing; row 3 reads
    // much the same but lacks the flag.
    right_click(list->viewport(), row_point(1));
    EXPECT_EQ(open_user_menu(*tab), nullptr);

    // Runs just for the docs picture, and closes its menu again so that the check after it finds
    // the menu it opened itself.
    if (std::getenv("ZANDREL_SCREENSHOT_DIR")) {
        notebook.resize(760, 420);
        QApplication::processEvents();
        right_click(list->viewport(), row_point(2));
        QMenu* menu = open_user_menu(*tab);
        ASSERT_NE(menu, nullptr);
        // The menu is a window of its own: drawn onto the tab where it opened.
        const QPoint at = notebook.mapFromGlobal(menu->pos());
        // The menu may reach past the notebook's right or lower edge. With a notebook of 760 by
        // 420 and a menu of 150 by 200 at 700, 300 the picture becomes 850 by 500.
        const QRect whole = notebook.rect().united(QRect(at, menu->size()));
        QImage picture(whole.size(), QImage::Format_ARGB32);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, notebook.grab());
        painter.drawPixmap(at, menu->grab());
        painter.end();
        keep(picture, "user_menu.png");
        menu->close();
    }

    right_click(list->viewport(), row_point(3));
    QMenu* menu = open_user_menu(*tab);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(list->currentRow(), 3);
    choose(*menu, "user_info_action");
    menu->close();
    EXPECT_EQ(asked, (std::vector<Asked>{{"user_info", "dave (You)", ""}}));
}

TEST_F(UserMenuTest, ANicknameInAChatLineOpensTheMenuOfTheNicknameAsSent) {
    chat::ChatTab* tab = make_chat_tab();
    chat::ChatTextView* view = tab->chat_display();
    // Spaces, a colon and a line break in the nickname, and a message that looks like a line.
    const std::string sender = "x: y\nz";
    room.add_chat_message(sender, "[12:00:00] eve: hello", std::string("12:00:01"));
    QApplication::processEvents();
    // "eve" lies in the message text, so it yields no nickname: what looks like the start of a
    // line inside a message must not pass for a sender.
    EXPECT_EQ(view->nickname_at(
                  static_cast<int>(view->document()->toPlainText().indexOf(QStringLiteral("eve")))),
              "");

    // The view shows the line break as a backslash and an n, so that is the text to look for; the
    // action must still get the nickname with its real line break.
    right_click(view->viewport(), point_of(view, QStringLiteral("y\\nz")));
    QMenu* menu = open_user_menu(*view);
    ASSERT_NE(menu, nullptr);
    choose(*menu, "private_message_action");
    menu->close();
    EXPECT_EQ(asked, (std::vector<Asked>{{"private_message", sender, ""}}));
}

TEST_F(UserMenuTest, ARoomTabsMemberAndSenderLinesOpenTheirMenus) {
    chat::Rooms rooms(state, paths, {.server = server.link()});
    chat::RoomTabs tabs(notebook, rooms, desktop);
    tabs.set_user_actions(actions);  // before the room's tab exists
    rooms.set_offered(true);
    ASSERT_TRUE(rooms.join("lobby"));
    // The link drops whatever it is given to send, so the server's answer is pushed by hand.
    // Below, row 0 of the members list is the own entry and row 1 is bob.
    rooms.handle_push(
        Json{{"command", "room_joined"}, {"room", "lobby"}, {"members", {"me", "bob"}}});
    // carol is not among the members pushed above, so this line shows that a sender's menu does
    // not depend on the members list.
    rooms.handle_push(Json{{"command", "room_message"},
                           {"room", "lobby"},
                           {"nickname", "carol"},
                           {"message", "hi all"},
                           {"timestamp", "12:00:01"}});
    chat::RoomTab* tab = tabs.tab("lobby");
    ASSERT_NE(tab, nullptr);
    notebook.setCurrentWidget(tab);
    notebook.show();
    QApplication::processEvents();

    QListWidget* list = tab->members_list();
    right_click(list->viewport(), list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(open_user_menu(*tab), nullptr);  // the own entry
    right_click(list->viewport(), list->visualItemRect(list->item(1)).center());
    QMenu* menu = open_user_menu(*tab);
    ASSERT_NE(menu, nullptr);
    choose(*menu, "user_info_action");
    menu->close();

    chat::ChatTextView* view = tab->room_view();
    right_click(view->viewport(), point_of(view, QStringLiteral("carol")));
    menu = open_user_menu(*view);
    ASSERT_NE(menu, nullptr);
    choose(*menu, "private_message_action");
    menu->close();
    EXPECT_EQ(asked,
              (std::vector<Asked>{{"user_info", "bob", ""}, {"private_message", "carol", ""}}));
}

TEST_F(UserMenuTest, APrivateTabAndItsSenderLinesOpenTheMenuOfTheConversation) {
    chat::PrivateChats chats(state, server.link());
    chat::PrivateChatTabs tabs(notebook, chats, state, desktop);
    tabs.set_user_actions(actions);
    // A plain tab goes in first, at index 0, to be the one that must offer no menu.
    notebook.addTab(new QWidget, QStringLiteral("Search"));
    notebook.show();
    tabs.create_private_chat_tab("carol");
    tabs.handle_private_message("carol", chat::private_line("carol", "hi there", "10:00:00"));
    QApplication::processEvents();

    // On the conversation's tab.
    QTabBar* bar = notebook.tabBar();
    // Counts on the new conversation being the current tab. Were it still the Search tab, this
    // would be 0 and the first click would open nothing.
    const int pm = notebook.indexOf(notebook.currentWidget());
    right_click(bar, bar->tabRect(pm).center());
    QMenu* menu = open_user_menu(*bar);
    ASSERT_NE(menu, nullptr);
    choose(*menu, "browse_files_action");
    menu->close();
    // Another tab offers none.
    right_click(bar, bar->tabRect(notebook.indexOf(notebook.widget(0))).center());
    EXPECT_EQ(open_user_menu(*bar), nullptr);

    // On the sender's nickname in one of its lines.
    chat::ChatTextView* view = tabs.conversation("carol");
    right_click(view->viewport(), point_of(view, QStringLiteral("carol:")));
    menu = open_user_menu(*view);
    ASSERT_NE(menu, nullptr);
    choose(*menu, "copy_nickname_action");
    menu->close();
    EXPECT_EQ(asked, (std::vector<Asked>{{"browse", "carol", ""}, {"copy_nickname", "carol", ""}}));
}

TEST_F(UserMenuTest, ASearchResultOffersItsSharerInASubmenuWithTheResultsAddress) {
    state.server_host = "127.0.0.1";
    search::SearchExchange exchange(state, desktop, search::ServerSession{[] { return true; }, {}});
    search::ResultsView view(exchange, desktop);
    view.set_user_actions(actions);
    view.resize(900, 400);
    view.show();
    const Json file{
        {"path", "/srv/a.txt"}, {"size", 3}, {"relative_path", "a.txt"}, {"type", "file"}};
    test::ScriptedSearchServer search_server(
        {test::ScriptedSearchServer::framed({{"status", "success"},
                                             {"results",
                                              {{"bbbb0000",
                                                {{"address", Json::array({"127.0.0.1", 41002})},
                                                 {"nickname", "Bob & co"},
                                                 {"files", Json::array({file})}}}}}})});
    // The port is known once the scripted server exists, and it must be in the state before
    // search_files() is called.
    state.server_port = search_server.port();
    int finished = 0;
    // Connected before the search starts, so the signal cannot be missed; the click below needs
    // the result's row in place.
    QObject::connect(&exchange, &search::SearchExchange::insertion_finished,
                     [&](std::size_t) { ++finished; });
    exchange.search_files("a");
    ASSERT_TRUE(test::wait_for([&] { return finished > 0; }));

    auto& tree = test::part<QTreeView>(view, "results_tree");
    right_click(tree.viewport(), tree.visualRect(view.shown_rows().index(0, 1)).center());
    auto& submenu = test::part<QMenu>(view, "user_submenu");
    EXPECT_TRUE(submenu.menuAction()->isVisible());
    // Qt takes a single & in a menu title as the shortcut mark, so it is doubled for display; the
    // action still gets "Bob & co".
    EXPECT_EQ(submenu.title(), QStringLiteral("Bob && co"));
    choose(submenu, "user_info_action");
    test::part<QMenu>(view, "results_context_menu").hide();
    EXPECT_EQ(asked, (std::vector<Asked>{{"user_info", "Bob & co", "127.0.0.1:41002"}}));
}

// The dialog, fed by a scripted peer: "Fetching..." until the reply, every text from the peer
// made visible, one dialog a user, closed by Escape.
TEST_F(UserMenuTest, UserInfoDialogShowsTheReplyMadeVisibleOnceAUserAndClosesOnEscape) {
    // The reply mixes a normal line break with an escape character and U+202E, which can reverse
    // the text after it on display; the checks below expect those two spelled out.
    test::ScriptedPeer peer({{Json{
        {"status", "success"},
        {"description", "Hello\r\nI share music\x1b[2J\u202e"},
        {"shared_files", 12},
        {"shared_folders", 3},
        {"shared_size", 1536},
        {"uploads_running", 2},
        {"client", "Zandrel\n"},
        {"version", "1.2.3"}}.dump()}});
    people::UserInfoFetcher fetcher(nullptr, 2.0);
    QWidget window;
    people::UserInfoDialogs dialogs(fetcher, &window);
    const downloads::PeerAddresses address{"127.0.0.1", peer.port(), "", 0};
    // QPointer turns null when the dialog is deleted, which the end of the test waits for; a plain
    // pointer would dangle.
    QPointer<people::UserInfoDialog> dialog = dialogs.show_user_info("bob", address);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Fetching..."));
    EXPECT_EQ(dialogs.show_user_info("bob", address), dialog.data());

    ASSERT_TRUE(test::wait_for([&] { return dialog->shared_label()->isVisible(); }));
    // The box keeps the line break, with the carriage return dropped; the client label below
    // spells its line break out as a backslash and an n.
    EXPECT_EQ(dialog->description_box()->toPlainText(),
              QStringLiteral("Hello\nI share music\\u001b[2J\\u202e"));
    // 1536 / 1024 = 1.5, hence 1.5 KB.
    EXPECT_EQ(dialog->shared_label()->text(),
              QStringLiteral("Shared: 12 files in 3 folders, 1.5 KB"));
    EXPECT_EQ(dialog->uploads_label()->text(), QStringLiteral("Uploads running: 2"));
    EXPECT_EQ(dialog->client_label()->text(), QStringLiteral("Client: Zandrel\\n 1.2.3"));
    // The second show_user_info() gave back the open dialog, and it must not have asked the peer
    // again.
    EXPECT_EQ(peer.requests().size(), 1u);
    if (std::getenv("ZANDREL_SCREENSHOT_DIR")) {
        dialog->adjustSize();
        keep(dialog->grab().toImage(), "user_info.png");
    }

    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    // Escape must delete the dialog, not merely hide it, and the lookup by nickname must forget
    // it.
    ASSERT_TRUE(test::wait_for([&] { return dialog.isNull(); }));
    EXPECT_EQ(dialogs.dialog("bob"), nullptr);
}
