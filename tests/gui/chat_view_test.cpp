// The Chat tab and the private conversation tabs as the user sees them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "chat/view/create_chat_tab.h"
#include "chat/view/private_chat_tabs.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"

using namespace zandrel;
using namespace zandrel::chat;

namespace {

// Plays the hub for the chat classes. The callbacks from link() read the flags at the moment of
// the call, so a test can flip registered halfway, and messages end up in sent instead of on a
// network. They hold this object's address, so it must stay in place for as long as they are used.
struct FakeServer {
    bool registered = true;
    bool connection = true;
    std::vector<wire::Json> sent;
    ServerLink link() {
        return {[this] { return registered; }, [this] { return connection; },
                [this](const wire::Json& m) { sent.push_back(m); }};
    }
};

// Pictures of what the user sees, for a person to look at, when ZANDREL_SCREENSHOT_DIR is set.
void save_screenshot(QWidget& widget, const char* name) {
    const QString dir = qEnvironmentVariable("ZANDREL_SCREENSHOT_DIR");
    if (!dir.isEmpty()) widget.grab().save(dir + QLatin1Char('/') + QLatin1String(name));
}

class ChatViewTest : public ::testing::Test {
  protected:
    // The room and the private chats get separate links to the same server, so sent holds the
    // messages of both in the order they were sent. The server is declared ahead of them because
    // link() is called on it here.
    ChatViewTest()
        : paths(box.str()),
          room(state, paths, desktop, server.link()),
          chats(state, server.link()) {
        state.peer_id = "0badc0de";
        state.nickname = "me";
        notebook.resize(900, 600);
        // Takes index 0, so that tests can turn away from the chat by going to another tab.
        notebook.addTab(new QWidget, QStringLiteral("Search"));
    }
    // Called by the test itself and not by the constructor, so that a test can first write a log
    // file for the tab to load. The tab is made current, shown and its events run because the
    // points that point_of computes need a finished layout.
    ChatTab* make_tab() {
        ChatTab* tab = create_chat_tab(notebook, room, desktop);
        notebook.setCurrentWidget(tab);
        notebook.show();
        QApplication::processEvents();
        return tab;
    }
    // The document position where text first appears in the view.
    static int find(ChatTextView* view, const QString& text) {
        // Gives -1 when the text is missing. An index in the plain text serves as a document
        // position, since both count the same characters.
        return static_cast<int>(view->document()->toPlainText().indexOf(text));
    }
    static QTextCharFormat format_at(ChatTextView* view, int position) {
        QTextCursor c(view->document());
        // A cursor reports the format of the character before it, so reading the character at
        // position 11 takes a cursor at 12.
        c.setPosition(position + 1);
        return c.charFormat();
    }
    // A viewport point inside the character at a document position.
    static QPoint point_of(ChatTextView* view, int position) {
        QTextCursor c(view->document());
        c.setPosition(position);
        // The rectangle is the thin text cursor at the character's left edge, so three pixels to
        // the right fall within the character. It is in viewport coordinates, as the mouse events
        // need.
        const QRect r = view->cursorRect(c);
        return QPoint(r.left() + 3, r.center().y());
    }

    test::Sandbox box;
    ClientPaths paths;
    ClientState state;
    test::FakeDesktop desktop;
    FakeServer server;
    ChatRoom room;
    PrivateChats chats;
    // Declared last and so destroyed first: its tabs go while the room, the chats and the desktop
    // they use still exist.
    QTabWidget notebook;
};

}  // namespace

TEST_F(ChatViewTest, TabLayoutAndInitialState) {
    ChatTab* tab = make_tab();
    EXPECT_EQ(notebook.tabText(notebook.indexOf(tab)), QStringLiteral("Chat"));
    QStringList captions;
    for (auto* g : tab->findChildren<QGroupBox*>()) captions << g->title();
    // Sorted so that the check does not hang on the order in which the boxes were created.
    captions.sort();
    EXPECT_EQ(captions, (QStringList{QStringLiteral("#share"), QStringLiteral("Online Users"),
                                     QStringLiteral("Send Message")}));
    EXPECT_FALSE(tab->send_btn()->isEnabled());
    EXPECT_EQ(tab->refresh_btn()->text(), QStringLiteral("Refresh"));
    EXPECT_TRUE(tab->chat_display()->isReadOnly());
    const auto sizes = tab->split_pane()->sizes();
    ASSERT_EQ(sizes.size(), 2);
    // The conversation gets more than twice the width of the list of users.
    EXPECT_GT(sizes[0], 2 * sizes[1]);
    tab->show_users({{"Admin", true}, {"me (You)", false}, {"bob", false}});
    ASSERT_EQ(tab->users_list()->count(), 3);
    // Red comes from the row's flag, the true beside "Admin"; the other two rows have it false.
    EXPECT_EQ(tab->users_list()->item(0)->foreground().color(), QColor(Qt::red));
    save_screenshot(notebook, "chat_tab.png");
}

TEST_F(ChatViewTest, LinksAreBlueUnderlinedAndOpenTheirOwnTarget) {
    ChatTab* tab = make_tab();
    ChatTextView* view = tab->chat_display();
    room.add_chat_message("Bob", "go www.one.org or \"https://two.org/x\" now", "12:00:00");
    EXPECT_EQ(
        view->toPlainText(),
        QStringLiteral("[12:00:00] Bob: go http://www.one.org or \"https://two.org/x\" now\n"));
    const int one = find(view, QStringLiteral("http://www.one.org"));
    const auto format = format_at(view, one);
    EXPECT_EQ(format.foreground().color(), QColor(QStringLiteral("#0000FF")));
    EXPECT_TRUE(format.fontUnderline());
    // One tag is common to links, the other carries the address to open, so a click needs nothing
    // but the tags under the pointer.
    EXPECT_EQ(view->tags_at(one), (std::vector<std::string>{"url", "url_http://www.one.org"}));
    EXPECT_TRUE(view->tags_at(find(view, QStringLiteral(" or "))).empty());

    view->on_url_click(point_of(view, one + 3));
    view->on_url_click(point_of(view, find(view, QStringLiteral("two.org"))));
    // The third click hits the sender's name, which is no link; that is why two calls are expected
    // and not three.
    view->on_url_click(point_of(view, find(view, QStringLiteral("Bob"))));
    const auto opened = desktop.calls_of("open_url");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].text, "http://www.one.org");
    EXPECT_EQ(opened[1].text, "https://two.org/x");

    // The pointer is a hand over a link only.
    const auto default_shape = view->viewport()->cursor().shape();
    // The earlier clicks called the handler directly. From here on real mouse events go to the
    // viewport, which also tests that the view passes them on.
    QTest::mouseMove(view->viewport(), point_of(view, one + 2));
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(view->viewport(), point_of(view, find(view, QStringLiteral(" or ")) + 1));
    EXPECT_EQ(view->viewport()->cursor().shape(), default_shape);

    // A real click goes the same way.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point_of(view, one + 5));
    EXPECT_EQ(desktop.calls_of("open_url").size(), 3u);
}

TEST_F(ChatViewTest, VideoLabelOpensTheLinkBoundLastForItsId) {
    ChatTab* tab = make_tab();
    ChatTextView* view = tab->chat_display();
    room.add_chat_message("Bob", "https://youtube.com/watch?v=ID1&t=1", "12:00:00");
    room.add_chat_message("Bob", "https://youtube.com/watch?v=ID1&t=2", "12:00:01");
    EXPECT_NE(view->toPlainText().indexOf(
                  QStringLiteral("\n[YouTube Video] https://youtube.com/watch?v=ID1&t=1\n")),
              -1);
    // The label is 16 characters long with its space, so this is the first character of the
    // address after it, in the earlier of the two lines.
    const int label = find(view, QStringLiteral("[YouTube Video] ")) + 16;
    EXPECT_EQ(view->tags_at(label), std::vector<std::string>{"youtube_ID1"});
    EXPECT_TRUE(format_at(view, label).fontUnderline());
    // The click is on the first line, yet t=2 opens: the tag holds the video's id alone, both
    // lines share it, and the later link has replaced the earlier one.
    view->on_url_click(point_of(view, label + 2));
    ASSERT_EQ(desktop.calls_of("open_url").size(), 1u);
    EXPECT_EQ(desktop.calls_of("open_url")[0].text, "https://youtube.com/watch?v=ID1&t=2");
}

TEST_F(ChatViewTest, AdminIsRedBoldAndSystemLinesRed) {
    ChatTab* tab = make_tab();
    ChatTextView* view = tab->chat_display();
    room.add_chat_message("admin", "rules", "01:00:00");
    room.add_chat_message("System", "bob joined the chat", "01:00:01");
    // The sender is written "admin" here and "Admin" in the user list below, so the styling of a
    // line does not ask for a capital.
    const auto admin = format_at(view, find(view, QStringLiteral("admin")));
    EXPECT_EQ(admin.foreground().color(), QColor(Qt::red));
    EXPECT_EQ(admin.fontWeight(), QFont::Bold);
    // A system line is shown between stars and without a sender, so the stars are part of what is
    // looked up.
    const auto system = format_at(view, find(view, QStringLiteral("*** bob")));
    EXPECT_EQ(system.foreground().color(), QColor(Qt::red));
    EXPECT_NE(system.fontWeight(), QFont::Bold);
    room.add_chat_message("Bob", "see www.example.org and https://youtu.be/abc", "01:00:02");
    tab->show_users({{"Admin", true}, {"me (You)", false}, {"Bob", false}});
    save_screenshot(notebook, "chat_lines.png");
}

TEST_F(ChatViewTest, LogAtStartThenHistoryReplacesTheView) {
    // Written before the tab is made, because the tab fills its view from this file when it is
    // created.
    box.write("chat_history.log", "[1] a: x\n\n[2] *** y ***\n\n");
    ChatTab* tab = make_tab();
    ChatTextView* view = tab->chat_display();
    EXPECT_EQ(view->toPlainText(), QStringLiteral("[1] a: x\n\n[2] *** y ***\n\n"));
    room.add_chat_message("System", "Connected", "00:00:00");
    room.load_chat_history({{"me", "mine", "09:00:00"}, {"Bob", "http://x.org", "09:00:01"}});
    // Both the text from the log and the line added live are gone. The own line from the history
    // reads "You", while a line sent live carries the nickname.
    EXPECT_EQ(view->toPlainText(),
              QStringLiteral("[09:00:00] You: mine\n[09:00:01] Bob: http://x.org\n"));
    EXPECT_EQ(format_at(view, find(view, QStringLiteral("You"))).foreground().color(),
              QColor(QStringLiteral("#0000FF")));
    const int bob = find(view, QStringLiteral("Bob"));
    EXPECT_EQ(format_at(view, bob).foreground().color(), QColor(QStringLiteral("#96CEB4")));
    EXPECT_NE(format_at(view, bob).fontWeight(), QFont::Bold);
    // History text is not made clickable.
    EXPECT_TRUE(view->tags_at(find(view, QStringLiteral("http://x.org"))).empty());
    // Nothing can be undone after the replacement, so the old text cannot be brought back into the
    // view.
    EXPECT_EQ(view->document()->availableUndoSteps(), 0);

    // A long history ends scrolled to its end, and so does every line after it.
    room.load_chat_history(std::vector<HistoryMessage>(300, HistoryMessage{"Bob", "x", "1"}));
    QScrollBar* bar = view->verticalScrollBar();
    // Makes sure there is something to scroll; with a maximum of 0 the next check would hold
    // without any scrolling.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    room.add_chat_message("Bob", "one more", "2");
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The lines as the view draws them: those of hidden blocks left out.
QString shown_lines(ChatTextView* view) {
    QString out;
    // Walks the blocks because the document's plain text would contain the hidden ones too. Empty
    // blocks are passed over, which drops the one after the last newline.
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        if (b.isVisible() && !b.text().isEmpty()) out += b.text() + QLatin1Char('\n');
    return out;
}

// Ignoring someone hides their lines already in the room at once, history lines included, and
// unignoring shows those again; what they said while ignored went only to the log. The own
// lines and the system's stay whatever the list holds.
TEST_F(ChatViewTest, IgnoringHidesTheLinesShownAndUnignoringShowsThemAgain) {
    ChatTextView* view = make_tab()->chat_display();
    room.load_chat_history({{"pest", "old pest", "09:00:00"}, {"me", "mine", "09:00:01"}});
    room.add_chat_message("pest", "live pest", "09:00:02");
    room.add_chat_message("ally", "live ally", "09:00:03");
    room.add_chat_message("System", "pest was here", "09:00:04");
    room.add_chat_message("me", "my own", "09:00:05");
    const QString ally_and_ours = QStringLiteral(
        "[09:00:01] You: mine\n[09:00:03] ally: live ally\n[09:00:04] *** pest was here ***\n"
        "[09:00:05] me: my own\n");
    // The own nickname is put on the list as well, to show that it hides neither the own history
    // line nor the own live ones.
    state.ignored_users.set({"pest", "me"});
    EXPECT_EQ(shown_lines(view), ally_and_ours);
    save_screenshot(*view, "chat_ignored_lines.png");
    // Arrives while the sender is ignored, so it must stay away even after the name leaves the
    // list; only the log keeps it, marked [ignored].
    room.add_chat_message("pest", "while ignored", "09:00:06");
    room.add_chat_message("me", "still mine", "09:00:07");
    EXPECT_EQ(shown_lines(view), ally_and_ours + QStringLiteral("[09:00:07] me: still mine\n"));
    state.ignored_users.remove("pest");
    // The lines return to their old places and not to the end. The line of 09:00:02 belongs
    // between two lines of ally_and_ours, so that text is cut at [09:00:03] and its first line is
    // written out above the cut.
    EXPECT_EQ(shown_lines(view),
              QStringLiteral("[09:00:00] pest: old pest\n[09:00:01] You: mine\n"
                             "[09:00:02] pest: live pest\n") +
                  ally_and_ours.mid(ally_and_ours.indexOf(QStringLiteral("[09:00:03]"))) +
                  QStringLiteral("[09:00:07] me: still mine\n"));
    EXPECT_NE(box.read("chat_history.log").find("[09:00:06] [ignored] pest: while ignored\n\n"),
              std::string::npos);
}

TEST_F(ChatViewTest, EntrySendsOnReturnAndKeepsTextWhenNotRegistered) {
    ChatTab* tab = make_tab();
    QLineEdit* entry = tab->message_entry();
    entry->setText(QStringLiteral("   "));
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_TRUE(server.sent.empty());

    // The text has to survive a failed send, so that the user can press Return again once
    // registered. The next step does just that without typing it anew.
    server.registered = false;
    entry->setText(QStringLiteral("hello"));
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_TRUE(server.sent.empty());
    EXPECT_EQ(entry->text(), QStringLiteral("hello"));

    server.registered = true;
    QTest::keyClick(entry, Qt::Key_Return);
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(server.sent[0]["message"], "hello");
    EXPECT_TRUE(entry->text().isEmpty());
    // The fake server echoes nothing, so this one line was added by the client itself when it
    // sent.
    EXPECT_EQ(tab->chat_display()->toPlainText().count(QStringLiteral("me: hello")), 1);
}

TEST_F(ChatViewTest, ClearAnsweredNoThenYes) {
    ChatTab* tab = make_tab();
    room.add_chat_message("Bob", "x", "00:00:00");
    // The answers are used in this order: the first clear is declined and changes nothing, the
    // second goes through.
    desktop.yes_no_answers = {false, true};
    room.clear_chat_history();
    EXPECT_FALSE(tab->chat_display()->toPlainText().isEmpty());
    room.clear_chat_history();
    EXPECT_TRUE(tab->chat_display()->toPlainText().isEmpty());
    // The log is emptied and not deleted: file_size would throw for a missing file.
    EXPECT_EQ(std::filesystem::file_size(box / "chat_history.log"), 0u);
}

TEST_F(ChatViewTest, PrivateTabsOpenFromTheUsersListAndIncomingMessages) {
    ChatTab* tab = make_tab();
    PrivateChatTabs tabs(notebook, chats, state, desktop);
    // The tab merely signals that a conversation is wanted; without this connection a double click
    // on a user opens nothing.
    QObject::connect(tab, &ChatTab::start_private_chat, &tabs,
                     &PrivateChatTabs::start_private_chat);
    // Two users whose names differ only in case must get a conversation each.
    tab->show_users({{"me (You)", false}, {"bob", false}, {"Bob", false}});
    QListWidget* list = tab->users_list();
    auto double_click_row = [&](int row) {
        const QPoint p = list->visualItemRect(list->item(row)).center();
        // The plain click first makes this the pressed row, which Qt's list wants before it takes
        // a double click as one. The events go to the viewport, whose coordinates visualItemRect
        // uses.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, p);
    };

    // The own row opens no conversation with oneself, so the count stays at the two tabs there
    // were.
    double_click_row(0);
    EXPECT_EQ(notebook.count(), 2);
    double_click_row(1);
    ASSERT_EQ(notebook.count(), 3);
    EXPECT_EQ(notebook.tabText(notebook.currentIndex()), QStringLiteral("PM: bob"));
    notebook.setCurrentIndex(0);
    // bob has a tab already: the count stays at 3 and the existing tab at index 2 comes to the
    // front.
    double_click_row(1);
    EXPECT_EQ(notebook.count(), 3);
    EXPECT_EQ(notebook.currentIndex(), 2);
    double_click_row(2);
    EXPECT_EQ(notebook.count(), 4);
    EXPECT_EQ(notebook.tabText(3), QStringLiteral("PM: Bob"));

    // A message from someone without a tab, while the user looks at another tab.
    notebook.setCurrentIndex(0);
    chats.handle_private_message("ADMIN", "behave", "02:00:00");
    ASSERT_EQ(notebook.count(), 5);
    EXPECT_EQ(notebook.currentIndex(), 4);
    ChatTextView* admin = tabs.conversation("ADMIN");
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(admin->toPlainText(), QStringLiteral("[02:00:00] ADMIN: behave\n"));
    // "[02:00:00] " is 11 characters long, so position 11 is the first letter of the name and 19
    // falls inside "behave". The name is bold and the text is not.
    EXPECT_EQ(format_at(admin, 11).fontWeight(), QFont::Bold);
    EXPECT_EQ(format_at(admin, 11).foreground().color(), QColor(Qt::red));
    EXPECT_NE(format_at(admin, 19).fontWeight(), QFont::Bold);

    // A message for an open conversation brings its tab to the front, and nothing of it reaches
    // the tab of "Bob".
    chats.handle_private_message("bob", "hi", "02:00:01");
    EXPECT_EQ(notebook.currentIndex(), 2);
    EXPECT_EQ(tabs.conversation("bob")->toPlainText(), QStringLiteral("[02:00:01] bob: hi\n"));
    EXPECT_TRUE(tabs.conversation("Bob")->toPlainText().isEmpty());

    // Sending from the tab: blank sends nothing; a line goes to bob and shows once.
    QLineEdit* entry = tabs.entry("bob");
    entry->setText(QStringLiteral("  "));
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_TRUE(server.sent.empty());
    // Blank text is not sent and not cleared either.
    EXPECT_EQ(entry->text(), QStringLiteral("  "));
    entry->setText(QStringLiteral("yo"));
    QTest::keyClick(entry, Qt::Key_Return);
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(server.sent[0]["to"], "bob");
    EXPECT_TRUE(entry->text().isEmpty());
    EXPECT_TRUE(tabs.conversation("bob")->toPlainText().endsWith(QStringLiteral("] me: yo\n")));
    save_screenshot(notebook, "pm_tab.png");
}

TEST_F(ChatViewTest, HiddenCharactersInNamesAndTextsAreShownWrittenOut) {
    ChatTab* tab = make_tab();
    PrivateChatTabs tabs(notebook, chats, state, desktop);
    QObject::connect(tab, &ChatTab::start_private_chat, &tabs,
                     &PrivateChatTabs::start_private_chat);
    // Pairs the name as the peer sends it with the form the user must see. The first is the key
    // for conversations, the second appears in the list, the tab titles and the lines.
    struct Case {
        std::string name;
        std::string shown;
    };
    // The first name would draw a forged system line if its newline took effect. The others hold
    // characters that move the line, turn the reading direction or cannot be seen, and the last is
    // "System" but for a newline at its end.
    const Case cases[] = {
        {"eve\n[12:00:00] *** bob left the chat ***", "eve\\n[12:00:00] *** bob left the chat ***"},
        {"mallory\r\tx", "mallory\\r\\tx"},
        {"evil\u202etxt.exe", "evil\\u202etxt.exe"},
        {"iso\u2066late\u2069", "iso\\u2066late\\u2069"},
        {"bell\x07\x7f", "bell\\u0007\\u007f"},
        {"System\n", "System\\n"},
    };
    std::vector<server::UserRow> rows;
    for (const auto& c : cases) rows.push_back({c.name, false, false});
    tab->show_users(rows);
    QListWidget* list = tab->users_list();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.shown);
        const auto row = static_cast<int>(i);
        EXPECT_EQ(list->item(row)->text().toStdString(), c.shown);
        // The row still opens a conversation with the name itself.
        const QPoint p = list->visualItemRect(list->item(row)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, p);
        // The lookup uses the name itself and not its written-out form: were the two mixed up, two
        // different names could share one conversation.
        ASSERT_NE(tabs.conversation(c.name), nullptr);
        EXPECT_EQ(notebook.tabText(notebook.currentIndex()).toStdString(), "PM: " + c.shown);

        // The newline in the text is written out too, so one message stays one line and cannot
        // pose as a second one.
        chats.handle_private_message(c.name, "one\ntwo", "03:00:00");
        EXPECT_EQ(tabs.conversation(c.name)->toPlainText().toStdString(),
                  "[03:00:00] " + c.shown + ": one\\ntwo\n");
        room.add_chat_message(c.name, "a\nb\u202ec", "04:00:00");
        EXPECT_TRUE(tab->chat_display()->toPlainText().endsWith(
            QString::fromStdString("[04:00:00] " + c.shown + ": a\\nb\\u202ec\n")))
            << tab->chat_display()->toPlainText().toStdString();
    }
    // Only the exact name "System" makes a system line, and its text cannot break out either.
    room.add_chat_message("System", "x\n[04:00:01] bob: hi", "04:00:01");
    const std::string log = box.read("chat_history.log");
    EXPECT_NE(log.find("[04:00:01] *** x\\n[04:00:01] bob: hi ***\n\n"), std::string::npos) << log;
    // With its trailing newline the name is an ordinary sender: the line has a name and a colon,
    // and no stars.
    EXPECT_NE(log.find("[04:00:00] System\\n: a\\nb\\u202ec\n\n"), std::string::npos) << log;
    // A room message takes two newlines in the log, its own and that of the blank line after it.
    // Six cases and the system line make 2 * 7 = 14; the private messages add none, and a newline
    // that got through would raise the count.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2 * (std::ssize(cases) + 1));
    save_screenshot(notebook, "hidden_characters.png");
}

TEST_F(ChatViewTest, IncomingMessagesOpenAtMostTwentyTabsASecondAndTheRestWait) {
    make_tab();
    PrivateChatTabs tabs(notebook, chats, state, desktop);
    const int before = notebook.count();
    for (int i = 0; i < 30; ++i)
        chats.handle_private_message("sender" + std::to_string(i), "first", "05:00:00");
    // sender25 lies beyond the 20 tabs a second allows and so must be waiting, while sender3 is
    // early enough to have a tab. The two second messages thus take different ways.
    chats.handle_private_message("sender25", "second", "05:00:01");
    chats.handle_private_message("sender3", "second", "05:00:01");
    ASSERT_TRUE(test::wait_for([&] { return tabs.waiting_list() != nullptr; }));
    // A few conversations at once, never more than 20 in the second; the rest wait, in order.
    const std::size_t waiting = tabs.waiting_senders().size();
    // How many opened depends on the time that passed, so the test takes the number from those
    // still waiting and checks it against both limits.
    const std::size_t opened = 30 - waiting;
    EXPECT_GE(opened, max_new_tabs_at_once);
    EXPECT_LE(opened, max_new_tabs_per_second);
    // One more than the conversations opened, for the tab that holds the waiting list.
    EXPECT_EQ(notebook.count(), before + static_cast<int>(opened) + 1);
    EXPECT_NE(tabs.conversation("sender0"), nullptr);
    EXPECT_TRUE(tabs.conversation("sender3")->toPlainText().endsWith(
        QStringLiteral("[05:00:01] sender3: second\n")));
    EXPECT_EQ(tabs.conversation("sender29"), nullptr);
    const int waiting_tab = notebook.indexOf(tabs.waiting_list()->parentWidget());
    EXPECT_EQ(notebook.tabText(waiting_tab),
              QStringLiteral("Private messages (%1 waiting)").arg(waiting));
    ASSERT_EQ(static_cast<std::size_t>(tabs.waiting_list()->count()), waiting);
    // Tabs open in the order of arrival, so the first one waiting has the number opened: after 20
    // tabs, sender0 to sender19, that is sender20.
    EXPECT_EQ(tabs.waiting_list()->item(0)->text().toStdString(),
              "sender" + std::to_string(opened));
    notebook.setCurrentIndex(waiting_tab);
    save_screenshot(notebook, "pm_waiting.png");

    // Opened on demand, with every message kept, in order.
    const int row = static_cast<int>(25 - opened);
    // The row counts from the first one waiting: with 20 opened, sender25 stands in row 25 - 20 =
    // 5. Activating it opens the tab regardless of the limit and takes the sender off the list.
    Q_EMIT tabs.waiting_list()->itemActivated(tabs.waiting_list()->item(row));
    ASSERT_NE(tabs.conversation("sender25"), nullptr);
    EXPECT_EQ(tabs.conversation("sender25")->toPlainText(),
              QStringLiteral("[05:00:00] sender25: first\n[05:00:01] sender25: second\n"));
    EXPECT_EQ(notebook.tabText(notebook.indexOf(tabs.waiting_list()->parentWidget())),
              QStringLiteral("Private messages (%1 waiting)").arg(waiting - 1));
    for (const auto& sender : tabs.waiting_senders()) tabs.open_waiting(sender);
    // With nobody left waiting the list is gone together with its tab, so the count comes to one
    // tab per sender and no extra one.
    EXPECT_EQ(tabs.waiting_list(), nullptr);
    EXPECT_EQ(notebook.count(), before + 30);
}
