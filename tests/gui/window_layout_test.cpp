// What the window keeps across starts (size, position, split panes, column widths, the tab)
// and the unread marks on tabs that receive messages the user does not see.
#include "ui/window_layout.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>

#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "fixtures/window_parts.h"
#include "search/view/results_view.h"
#include "ui/main_window.h"
#include "ui/notebook.h"
#include "ui/unread_marks.h"

namespace zandrel {
namespace {

// The parts the window shows, made before it.
struct SearchParts {
    // The exchange is handed the desktop here, so the desktop must be declared before it: members
    // are built in the order they are declared.
    explicit SearchParts(ClientState& state)
        : exchange(state, desktop, search::ServerSession{[] { return true; }, {}}) {}
    test::FakeDesktop desktop;
    search::SearchExchange exchange;
    ui::Notebook* notebook = new ui::Notebook;  // owned by the window
};

// The window with the results view in its place, whose columns it keeps.
struct WindowWithResults : SearchParts, MainWindow {
    // SearchParts is the first base so that the notebook exists when MainWindow's constructor is
    // given it. On destruction the order turns round: the window part goes first, while the
    // exchange and the desktop its results view was given are still alive.
    explicit WindowWithResults(ClientState& state)
        : SearchParts(state), MainWindow(state, *notebook) {
        place_search_results(new search::ResultsView(exchange, desktop));
        show();
        // A fatal ASSERT cannot stand in a constructor, so a window that is never exposed is
        // recorded as a failure and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(this));
    }
    QTreeView& results_tree() const { return test::part<QTreeView>(*this, "results_tree"); }
};

std::unique_ptr<WindowWithResults> new_window(ClientState& state) {
    return std::make_unique<WindowWithResults>(state);
}

// A tree over a model, as the Downloads view puts one in the window, under its name.
QTreeView* add_downloads_tree(MainWindow& window) {
    auto* tree = new QTreeView;
    tree->setObjectName(QStringLiteral("downloads_tree"));
    // No rows are needed, only the three columns, so that column 1 has a width to set and to
    // restore. The tree is the model's parent and deletes it.
    tree->setModel(new QStandardItemModel(0, 3, tree));
    window.set_downloads_view(tree);
    return tree;
}

// Gives null if the window has no splitter of that name; the callers use the result unchecked.
QSplitter* explorer_split(const MainWindow& window) {
    return window.findChild<QSplitter*>(QStringLiteral("explorer_split"));
}

// One window is changed and saved, then destroyed at the end of the inner block; a second one
// starts from the built-in layout and restores the file. Each value set differs from what a new
// window has, so a restore that did nothing would fail.
TEST(WindowLayout, TheNextStartRestoresWhatTheUserLeft) {
    test::Sandbox box;
    const std::string file = (box / ui::window_layout_file_name).string();
    ClientState state;
    int left_pane = 0;
    {
        auto window = new_window(state);
        window->resize(1111, 777);
        window->move(40, 30);
        // Lets the resize reach the splitter before its panes are set, since the splitter shares
        // out the width it has at that moment.
        QApplication::processEvents();
        explorer_split(*window)->setSizes({400, 600});
        window->results_tree().setColumnWidth(search::ResultRowsModel::name_column, 333);
        add_downloads_tree(*window)->setColumnWidth(1, 222);
        window->notebook->setCurrentIndex(1);
        QApplication::processEvents();
        // The splitter treats 400 and 600 as proportions of its real width, so the pane's actual
        // size is read back here and compared later, not the 400 asked for.
        left_pane = explorer_split(*window)->sizes().front();
        ui::save_window_layout(*window, *window->notebook, file);
    }
    ASSERT_TRUE(std::filesystem::exists(file));

    auto window = new_window(state);
    // The tree is put in before the restore, so that there is a column to take the saved width of
    // 222.
    QTreeView* downloads = add_downloads_tree(*window);
    // Shows that the new window did not pick up the saved 1111 by 777 by itself; what follows is
    // then the work of the restore.
    ASSERT_EQ(window->size(), QSize(1000, 700));
    // Kept to prove that the saved split differs from the built-in one; otherwise an equal left
    // pane would show nothing.
    const int built_split = explorer_split(*window)->sizes().front();
    ui::restore_window_layout(*window, *window->notebook, file);
    QApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(1111, 777));
    EXPECT_EQ(window->pos(), QPoint(40, 30));
    EXPECT_NE(explorer_split(*window)->sizes().front(), built_split);
    EXPECT_EQ(explorer_split(*window)->sizes().front(), left_pane);
    EXPECT_EQ(window->results_tree().columnWidth(search::ResultRowsModel::name_column), 333);
    EXPECT_EQ(downloads->columnWidth(1), 222);
    EXPECT_EQ(window->notebook->tabText(window->notebook->currentIndex()),
              QStringLiteral("Downloads"));
}

// The restore must neither throw nor apply a part of the layout: the size stays 1000 by 700 and
// the first tab stays current.
TEST(WindowLayout, AnUnreadableFileLeavesTheBuiltInLayout) {
    test::Sandbox box;
    box.write(ui::window_layout_file_name, "{not json");
    ClientState state;
    auto window = new_window(state);
    ui::restore_window_layout(*window, *window->notebook,
                              (box / ui::window_layout_file_name).string());
    EXPECT_EQ(window->size(), QSize(1000, 700));
    EXPECT_EQ(window->notebook->currentIndex(), 0);
}

TEST(UnreadMarks, ATabNotShownCountsItsMessagesUntilItIsShown) {
    ClientState state;
    auto window = new_window(state);
    window->activateWindow();
    // Whether a message counts as seen depends on the window being active too, so the test waits
    // for that before it sends any.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ui::Notebook& notebook = *window->notebook;
    auto* room = new QWidget;
    notebook.addTab(room, QStringLiteral("Chat"));
    const int index = notebook.indexOf(room);
    ui::UnreadMarks marks(*window, notebook);
    ui::MarkedTabBar& bar = *notebook.marked_tab_bar();
    // Measured before any message, to show that the tab grows to fit the longer caption.
    const int plain_width = bar.tabRect(index).width();

    marks.note_message(room);
    marks.note_message(room);
    EXPECT_EQ(bar.unread(index), 2);
    EXPECT_EQ(bar.shown_caption(index), QStringLiteral("Chat (2)"));
    EXPECT_EQ(notebook.tabText(index), QStringLiteral("Chat"));  // the title stays plain
    EXPECT_GT(bar.tabRect(index).width(), plain_width);
    if (const char* dir = std::getenv("ZANDREL_SCREENSHOT_DIR"))
        bar.grab().save(QString::fromUtf8(dir) + QStringLiteral("/unread_mark.png"));

    // Choosing the tab is enough to clear its count; no call on the marks is made.
    notebook.setCurrentIndex(index);
    EXPECT_EQ(bar.unread(index), 0);
    EXPECT_EQ(bar.shown_caption(index), QStringLiteral("Chat"));
    marks.note_message(room);  // seen as it arrives
    EXPECT_EQ(bar.unread(index), 0);

    // Shown but behind another window: marked until the window is active again.
    auto other = std::make_unique<QWidget>();
    // A widget without a parent is a window of its own, so activating it takes the focus from the
    // main window while Chat stays the current tab.
    other->show();
    other->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
    marks.note_message(room);
    EXPECT_EQ(bar.unread(index), 1);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The tab was current all along, so it is the window's activation alone that clears the mark.
    EXPECT_EQ(bar.unread(index), 0);
}

}  // namespace
}  // namespace zandrel
