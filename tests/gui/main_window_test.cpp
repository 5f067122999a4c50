// The main window's layout contract, its bindings and the pop-up menus' selection rules.
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <functional>

#include "fixtures/sandbox.h"
#include "ui/status_indicator.h"

namespace zandrel {
namespace {

class MainWindowTest : public ::testing::Test {
  protected:
    MainWindowTest() {
        state.peer_id = "0a1b2c3d";
        state.nickname = "alice";
        state.server_host = "hub.example";
        state.server_port = 8888;
        window = std::make_unique<MainWindow>(state);
        window->show();
        QApplication::processEvents();
    }

    QAction* menu_action(const QString& menu, const QString& entry) {
        for (QAction* m : window->menuBar()->actions()) {
            if (m->text() != menu || !m->menu()) continue;
            for (QAction* a : m->menu()->actions())
                if (a->text() == entry) return a;
        }
        return nullptr;
    }

    // As the desktop delivers it: the press, then the context-menu request; the release goes
    // to the menu that opened.
    static void right_click(QWidget* viewport, QPoint pos) {
        QTest::mousePress(viewport, Qt::RightButton, {}, pos);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
        QApplication::sendEvent(viewport, &event);
    }

    static void add_rows(QTreeWidget* tree, int n) {
        for (int i = 0; i < n; ++i)
            tree->addTopLevelItem(
                new QTreeWidgetItem(QStringList{QStringLiteral("row %1").arg(i)}));
    }

    ClientState state;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, StartsWithTitleSizeTextsAndTabs) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("|Zandrel| P2P File Sharing - alice"));
    EXPECT_EQ(window->size(), QSize(1000, 700));
    EXPECT_EQ(window->status_text(), QStringLiteral("Starting client 0a1b2c3d..."));
    EXPECT_EQ(window->server_text(), QStringLiteral("hub.example"));
    EXPECT_EQ(window->port_text(), QStringLiteral("8888"));
    EXPECT_EQ(window->nickname_text(), QStringLiteral("alice"));
    ASSERT_EQ(window->notebook()->count(), 2);
    EXPECT_EQ(window->notebook()->tabText(0), QStringLiteral("File Explorer"));
    EXPECT_EQ(window->notebook()->tabText(1), QStringLiteral("Downloads"));
    EXPECT_EQ(window->connection_indicator()->circle_colour(), QColor(0xff, 0, 0));
    EXPECT_EQ(window->upnp_indicator()->circle_colour(), QColor(0xff, 0xa5, 0));
    EXPECT_EQ(window->upnp_indicator()->glyph(), QStringLiteral("?"));
    EXPECT_EQ(window->results_tree()->headerItem()->textAlignment(MainWindow::result_size) &
                  Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
}

TEST_F(MainWindowTest, CannotBeMadeSmallerThan800By600) {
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
             ASSERT_TRUE(image.save(QString::fromStdString((s / "icon.ico").string()), "ICO"));
         },
         true},
    };
    const QString old_dir = QDir::currentPath();
    for (const Case& c : cases) {
        test::Sandbox sandbox;
        c.make(sandbox);
        QDir::setCurrent(QString::fromStdString(sandbox.str()));
        MainWindow other(state);
        QDir::setCurrent(old_dir);
        EXPECT_EQ(!other.windowIcon().isNull(), c.has_icon) << c.name;
    }
}

TEST_F(MainWindowTest, ReturnInSearchEntryDoesWhatTheSearchButtonDoes) {
    QSignalSpy search(window.get(), &MainWindow::search_files);
    window->search_entry()->setText(QStringLiteral("song"));
    QTest::keyClick(window->search_entry(), Qt::Key_Return);
    EXPECT_EQ(search.count(), 1);
    window->search_btn()->click();
    EXPECT_EQ(search.count(), 2);
}

TEST_F(MainWindowTest, EveryKeyReleaseInFilterEntryFilters) {
    QSignalSpy filter(window.get(), &MainWindow::filter_search_results);
    const Qt::Key keys[] = {Qt::Key_A,    Qt::Key_Left,      Qt::Key_Right,
                            Qt::Key_Home, Qt::Key_Backspace, Qt::Key_Shift};
    int expected = 0;
    for (Qt::Key key : keys) {
        QTest::keyClick(window->filter_entry(), key);
        EXPECT_EQ(filter.count(), ++expected) << "key " << key;
    }
}

TEST_F(MainWindowTest, ButtonsAndMenuEntriesEmitTheirOperations) {
    using Signal = void (MainWindow::*)();
    struct Case {
        const char* menu;
        const char* entry;
        Signal signal;
    };
    const Case cases[] = {
        {"File", "Settings", &MainWindow::show_settings},
        {"File", "Exit", &MainWindow::on_closing},
        {"Tools", "Open Download Folder", &MainWindow::open_download_folder},
        {"Tools", "Clear Chat History", &MainWindow::clear_chat_history},
        {"Tools", "Test UPnP", &MainWindow::test_upnp},
        {"Help", "About", &MainWindow::show_about},
    };
    for (const Case& c : cases) {
        QSignalSpy spy(window.get(), c.signal);
        QAction* action = menu_action(QString::fromUtf8(c.menu), QString::fromUtf8(c.entry));
        ASSERT_NE(action, nullptr) << c.entry;
        action->trigger();
        EXPECT_EQ(spy.count(), 1) << c.entry;
    }

    struct Button {
        QPushButton* button;
        Signal signal;
    };
    const Button buttons[] = {
        {window->connect_btn(), &MainWindow::toggle_connection},
        {window->set_nickname_btn(), &MainWindow::set_nickname},
        {window->add_folder_btn(), &MainWindow::add_shared_folder},
        {window->refresh_btn(), &MainWindow::update_server_shared_folders},
        {window->clear_btn(), &MainWindow::clear_search_results},
    };
    for (const Button& b : buttons) {
        QSignalSpy spy(window.get(), b.signal);
        b.button->click();
        EXPECT_EQ(spy.count(), 1) << b.button->text().toStdString();
    }
}

TEST_F(MainWindowTest, ClosingTheWindowRunsTheShutdownOnce) {
    QSignalSpy closing(window.get(), &MainWindow::on_closing);
    window->close();
    EXPECT_EQ(closing.count(), 1);
}

TEST_F(MainWindowTest, PopupMenusCarryTheirEntries) {
    auto texts = [](QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out.join(QLatin1Char('|'));
    };
    EXPECT_EQ(texts(window->context_menu()),
              QStringLiteral("Download File|Download Folder|-|Copy Path|Properties"));
    EXPECT_EQ(texts(window->shared_context_menu()),
              QStringLiteral("Remove Folder|Open in Explorer"));
}

TEST_F(MainWindowTest, RightClickSelectsOnlyTheRowUnderThePointerAndNothingOverEmptySpace) {
    struct Case {
        int tab;
        QTreeWidget* tree;
        QMenu* menu;
    };
    const Case cases[] = {{0, window->results_tree(), window->context_menu()}};
    for (const Case& c : cases) {
        window->notebook()->setCurrentIndex(c.tab);
        QApplication::processEvents();
        add_rows(c.tree, 3);
        c.tree->topLevelItem(1)->setSelected(true);
        c.tree->topLevelItem(2)->setSelected(true);
        QWidget* viewport = c.tree->viewport();

        const QPoint empty(10, viewport->height() - 5);
        ASSERT_EQ(c.tree->itemAt(empty), nullptr);
        right_click(viewport, empty);
        EXPECT_FALSE(c.menu->isVisible());
        EXPECT_EQ(c.tree->selectedItems().size(), 2);

        const QPoint on_first = c.tree->visualItemRect(c.tree->topLevelItem(0)).center();
        right_click(viewport, on_first);
        EXPECT_TRUE(c.menu->isVisible());
        ASSERT_EQ(c.tree->selectedItems().size(), 1);
        EXPECT_EQ(c.tree->selectedItems().front(), c.tree->topLevelItem(0));
        c.menu->hide();
    }
}

TEST_F(MainWindowTest, SharedFoldersMenuSelectsTheEntryNearestThePointer) {
    QListWidget* list = window->shared_folders_list();
    QWidget* viewport = list->viewport();
    right_click(viewport, QPoint(10, 10));
    EXPECT_FALSE(window->shared_context_menu()->isVisible()) << "empty list opens nothing";

    list->addItems({QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")});
    QApplication::processEvents();
    list->setCurrentRow(0);
    right_click(viewport, QPoint(10, viewport->height() - 3));
    EXPECT_TRUE(window->shared_context_menu()->isVisible());
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().front()->text(), QStringLiteral("/c"));
    window->shared_context_menu()->hide();

    right_click(viewport, list->visualItemRect(list->item(1)).center());
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().front()->text(), QStringLiteral("/b"));
    window->shared_context_menu()->hide();
}

TEST_F(MainWindowTest, LeftDoubleClickOnARowOpensItRightDoesNot) {
    QTreeWidget* tree = window->results_tree();
    add_rows(tree, 2);
    QSignalSpy opened(window.get(), &MainWindow::on_double_click);
    const QPoint on_second = tree->visualItemRect(tree->topLevelItem(1)).center();
    QTest::mouseDClick(tree->viewport(), Qt::RightButton, {}, on_second);
    EXPECT_EQ(opened.count(), 0);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, on_second);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.front().front().value<QTreeWidgetItem*>(), tree->topLevelItem(1));
}

TEST_F(MainWindowTest, TreeColumnKeeps40PixelsAndOthersStopAtTheirMinimum) {
    QHeaderView* header = window->results_tree()->header();
    for (QSize size : {QSize(1600, 900), QSize(800, 600), QSize(1200, 700)}) {
        window->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(header->sectionSize(MainWindow::result_icon), 40);
    }
    EXPECT_EQ(header->sectionResizeMode(MainWindow::result_icon), QHeaderView::Fixed);
    const std::pair<int, int> minimums[] = {{MainWindow::result_name, 150},
                                            {MainWindow::result_type, 80},
                                            {MainWindow::result_size, 60},
                                            {MainWindow::result_peer, 100}};
    for (auto [column, minimum] : minimums) {
        header->resizeSection(column, 10);
        EXPECT_EQ(header->sectionSize(column), minimum) << "column " << column;
    }
}

TEST_F(MainWindowTest, IndicatorsShowTheStatesGiven) {
    window->set_connection_indicator(true);
    EXPECT_EQ(window->connection_indicator()->circle_colour(), QColor(0, 0x80, 0));
    EXPECT_EQ(window->connect_btn()->text(), QStringLiteral("Disconnect"));
    window->set_connection_indicator(false);
    EXPECT_EQ(window->connection_indicator()->circle_colour(), QColor(0xff, 0, 0));
    EXPECT_EQ(window->connect_btn()->text(), QStringLiteral("Connect"));

    struct Case {
        const char* status;
        QColor colour;
        QString glyph;
    };
    const Case cases[] = {{"success", QColor(0, 0x80, 0), QString(QChar(0x2713))},
                          {"partial", QColor(0xff, 0xa5, 0), QStringLiteral("~")},
                          {"error", QColor(0xff, 0, 0), QString(QChar(0x2717))},
                          {"anything", QColor(0xff, 0, 0), QString(QChar(0x2717))}};
    for (const Case& c : cases) {
        window->set_upnp_indicator(QString::fromUtf8(c.status));
        EXPECT_EQ(window->upnp_indicator()->circle_colour(), c.colour) << c.status;
        EXPECT_EQ(window->upnp_indicator()->glyph(), c.glyph) << c.status;
    }
}

}  // namespace
}  // namespace zandrel

namespace zandrel {
namespace {

TEST_F(MainWindowTest, ShortcutsReachTheirOperations) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->search_entry()->setText(QStringLiteral("old"));
    window->results_tree()->setFocus();
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(window->search_entry()->hasFocus());
    EXPECT_EQ(window->search_entry()->selectedText(), QStringLiteral("old"));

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
