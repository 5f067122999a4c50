// The main window's layout contract and its bindings.
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <functional>

#include "fixtures/sandbox.h"
#include "fixtures/window_parts.h"
#include "ui/notebook.h"
#include "ui/status_indicator.h"

namespace zandrel {
namespace {

// Gives each test its own visible window, built from a ClientState with fixed values that the
// expectations repeat. Tests find widgets and actions by the string names handed to test::part, so
// renaming an object in the window breaks the lookups here.
class MainWindowTest : public ::testing::Test {
  protected:
    // The state is filled before the window is built from it, because the first test expects the
    // values on screen with no further call. Processing events lets the pending show and resize
    // work finish before a test reads sizes.
    MainWindowTest() {
        state.peer_id = "0a1b2c3d";
        state.nickname = "alice";
        state.server_host = "hub.example";
        state.server_port = 8888;
        window = std::make_unique<MainWindow>(state, *notebook);
        window->show();
        QApplication::processEvents();
    }

    // The menu bar's menu that holds the action, by its caption.
    QString menu_of(const QAction& action) const {
        // Looks only at the direct actions of the menus on the bar, so an action in a submenu, or
        // in no menu, gives an empty string.
        for (QAction* m : window->menuBar()->actions())
            if (m->menu() && m->menu()->actions().contains(&action)) return m->text();
        return {};
    }

    ui::StatusIndicator& indicator(const char* name) const {
        return test::part<ui::StatusIndicator>(*window, name);
    }
    QPushButton& button(const char* name) const { return test::part<QPushButton>(*window, name); }
    QLineEdit& search_entry() const { return test::part<QLineEdit>(*window, "search_entry"); }

    ClientState state;
    // Created before the constructor body runs, which hands it to the window; the pointer stays
    // valid only as long as the window does.
    ui::Notebook* notebook = new ui::Notebook;  // owned by the window
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, StartsWithTitleSizeTextsAndTabs) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("|Zandrel| P2P File Sharing - alice"));
    EXPECT_EQ(window->size(), QSize(1000, 700));
    EXPECT_EQ(window->status_text(), QStringLiteral("Starting client 0a1b2c3d..."));
    EXPECT_EQ(window->server_text(), QStringLiteral("hub.example"));
    EXPECT_EQ(window->port_text(), QStringLiteral("8888"));
    EXPECT_EQ(window->nickname_text(), QStringLiteral("alice"));
    ASSERT_EQ(notebook->count(), 2);
    EXPECT_EQ(notebook->tabText(0), QStringLiteral("File Explorer"));
    EXPECT_EQ(notebook->tabText(1), QStringLiteral("Downloads"));
    EXPECT_EQ(indicator("connection_indicator").circle_colour(), QColor(0xff, 0, 0));
    // The starting look differs from the one for "partial": the colour is the same orange, but the
    // glyph is "?" and not "~".
    EXPECT_EQ(indicator("upnp_indicator").circle_colour(), QColor(0xff, 0xa5, 0));
    EXPECT_EQ(indicator("upnp_indicator").glyph(), QStringLiteral("?"));
}

TEST_F(MainWindowTest, CannotBeMadeSmallerThan800By600) {
    // 300 by 200 is below the limit in both directions, so each one has to be held by the window's
    // minimum size.
    window->resize(300, 200);
    QApplication::processEvents();
    EXPECT_GE(window->width(), 800);
    EXPECT_GE(window->height(), 600);
}

TEST_F(MainWindowTest, WindowIconComesFromIconIcoWhenItLoads) {
    struct Case {
        const char* name;
        std::function<void(const test::Sandbox&)> make;
        bool has_icon;
    };
    const Case cases[] = {
        {"missing", [](const test::Sandbox&) {}, false},
        {"unusable", [](const test::Sandbox& s) { s.write("icon.ico", "not an icon"); }, false},
        {"usable",
         [](const test::Sandbox& s) {
             QImage image(32, 32, QImage::Format_ARGB32);
             image.fill(Qt::blue);
             // ASSERT_TRUE leaves only this lambda, so after a failed save the loop goes on and
             // the icon expectation fails as well.
             ASSERT_TRUE(image.save(QString::fromStdString((s / "icon.ico").string()), "ICO"));
         },
         true},
    };
    // The current directory belongs to the whole process, so it is changed only while the window
    // is being built and put back before the expectation and before the sandbox goes out of scope.
    const QString old_dir = QDir::currentPath();
    for (const Case& c : cases) {
        test::Sandbox sandbox;
        c.make(sandbox);
        QDir::setCurrent(QString::fromStdString(sandbox.str()));
        // A window owns its notebook, so this second one gets a new notebook rather than the
        // fixture's.
        MainWindow other(state, *new ui::Notebook);
        QDir::setCurrent(old_dir);
        EXPECT_EQ(!other.windowIcon().isNull(), c.has_icon) << c.name;
    }
}

TEST_F(MainWindowTest, ReturnInSearchEntryDoesWhatTheSearchButtonDoes) {
    // The spy is never reset: Return brings the count to 1 and the click brings it to 2, so each
    // route emits exactly once.
    QSignalSpy search(window.get(), &MainWindow::search_files);
    search_entry().setText(QStringLiteral("song"));
    QTest::keyClick(&search_entry(), Qt::Key_Return);
    EXPECT_EQ(search.count(), 1);
    button("search_button").click();
    EXPECT_EQ(search.count(), 2);
}

TEST_F(MainWindowTest, ButtonsAndMenuEntriesEmitTheirOperations) {
    using Signal = void (MainWindow::*)();
    struct Case {
        const char* name;
        const char* menu;
        const char* entry;
        Signal signal;
    };
    const Case cases[] = {
        {"settings_action", "File", "Settings", &MainWindow::show_settings},
        {"exit_action", "File", "Exit", &MainWindow::on_closing},
        {"open_download_folder_action", "Tools", "Open Download Folder",
         &MainWindow::open_download_folder},
        {"clear_chat_history_action", "Tools", "Clear Chat History",
         &MainWindow::clear_chat_history},
        {"test_upnp_action", "Tools", "Test UPnP", &MainWindow::test_upnp},
        {"about_action", "Help", "About", &MainWindow::show_about},
    };
    for (const Case& c : cases) {
        // A new spy for each case starts at zero. Since trigger() does nothing on a disabled
        // action, a count of 1 also shows that the entry is enabled.
        QSignalSpy spy(window.get(), c.signal);
        QAction& action = test::part<QAction>(*window, c.name);
        EXPECT_EQ(menu_of(action).toStdString(), c.menu);
        EXPECT_EQ(action.text().toStdString(), c.entry);
        action.trigger();
        EXPECT_EQ(spy.count(), 1) << c.name;
    }

    struct Button {
        const char* name;
        Signal signal;
    };
    const Button buttons[] = {
        {"connect_button", &MainWindow::toggle_connection},
        {"set_nickname_button", &MainWindow::set_nickname},
    };
    for (const Button& b : buttons) {
        QSignalSpy spy(window.get(), b.signal);
        button(b.name).click();
        EXPECT_EQ(spy.count(), 1) << b.name;
    }
}

TEST_F(MainWindowTest, ClosingTheWindowRunsTheShutdownOnce) {
    QSignalSpy closing(window.get(), &MainWindow::on_closing);
    // close() delivers the close event before it returns, so the count can be read at once.
    window->close();
    EXPECT_EQ(closing.count(), 1);
}

TEST_F(MainWindowTest, IndicatorsShowTheStatesGiven) {
    window->set_connection_indicator(true);
    EXPECT_EQ(indicator("connection_indicator").circle_colour(), QColor(0, 0x80, 0));
    EXPECT_EQ(button("connect_button").text(), QStringLiteral("Disconnect"));
    window->set_connection_indicator(false);
    EXPECT_EQ(indicator("connection_indicator").circle_colour(), QColor(0xff, 0, 0));
    EXPECT_EQ(button("connect_button").text(), QStringLiteral("Connect"));

    struct Case {
        const char* status;
        QColor colour;
        QString glyph;
    };
    // The last case passes a status that is none of the three before it and expects the same look
    // as "error".
    const Case cases[] = {{"success", QColor(0, 0x80, 0), QString(QChar(0x2713))},
                          {"partial", QColor(0xff, 0xa5, 0), QStringLiteral("~")},
                          {"error", QColor(0xff, 0, 0), QString(QChar(0x2717))},
                          {"anything", QColor(0xff, 0, 0), QString(QChar(0x2717))}};
    for (const Case& c : cases) {
        window->set_upnp_indicator(QString::fromUtf8(c.status));
        EXPECT_EQ(indicator("upnp_indicator").circle_colour(), c.colour) << c.status;
        EXPECT_EQ(indicator("upnp_indicator").glyph(), c.glyph) << c.status;
    }
}

}  // namespace
}  // namespace zandrel

namespace zandrel {
namespace {

TEST_F(MainWindowTest, ShortcutsReachTheirOperations) {
    window->activateWindow();
    // Shortcuts reach only an active window, and activation is up to the window system and may
    // come later, so the test waits for it and stops if it fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    search_entry().setText(QStringLiteral("old"));
    // Focus starts in another entry, so Ctrl+F has to move it for the check below to pass.
    test::part<QLineEdit>(*window, "server_entry").setFocus();
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(search_entry().hasFocus());
    // The old text is selected as a whole, so typing a new term replaces it.
    EXPECT_EQ(search_entry().selectedText(), QStringLiteral("old"));

    using Signal = void (MainWindow::*)();
    struct Case {
        QKeyCombination key;
        Signal signal;
    };
    for (const Case& c : {Case{Qt::CTRL | Qt::Key_Comma, &MainWindow::show_settings},
                          Case{QKeyCombination(Qt::Key_F5), &MainWindow::refresh_users_list},
                          Case{Qt::CTRL | Qt::Key_Q, &MainWindow::on_closing}}) {
        QSignalSpy spy(window.get(), c.signal);
        QTest::keyClick(window.get(), c.key.key(), c.key.keyboardModifiers());
        EXPECT_EQ(spy.count(), 1) << QKeySequence(c.key).toString().toStdString();
    }
}

}  // namespace
}  // namespace zandrel
