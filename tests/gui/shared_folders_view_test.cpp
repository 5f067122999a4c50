// The Shared Folders pane: its lines from the folders in memory, its buttons and its pop-up
// menu's selection rule.
#include "sharing/view/shared_folders_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "fixtures/window_parts.h"

namespace zandrel {
namespace {

using sharing::SharedFoldersView;

// Exercises the Shared Folders pane as a shown widget over a ClientState in memory. Folders reach
// the list in two steps, first into the state and then through update_shared_folders_list(), after
// which pending events are processed so that the layout is ready for positions. Buttons and menu
// entries are checked by the signals that they emit, and right clicks by the line that ends up
// selected.
class SharedFoldersViewTest : public ::testing::Test {
  protected:
    SharedFoldersViewTest() {
        view.resize(250, 400);
        view.show();
        QApplication::processEvents();
    }

    void show_folders(FolderList folders) {
        // The state has to be replaced first, since the update builds the lines from it.
        state.shared_folders.replace(std::move(folders));
        view.update_shared_folders_list();
        QApplication::processEvents();
    }
    QString selected_line() const {
        // Without a selection the index is empty and the result is a null string, which equals no
        // folder line.
        const auto index = view.selected_index();
        return index ? list.model()->index(*index, 0).data().toString() : QString();
    }

    // As the desktop delivers it: the press, then the context-menu request.
    static void right_click(QWidget* viewport, QPoint pos) {
        QTest::mousePress(viewport, Qt::RightButton, {}, pos);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
        QApplication::sendEvent(viewport, &event);
    }

    ClientState state;
    SharedFoldersView view{state};
    // Both references are looked up inside the view by object name, so they must stay declared
    // after it.
    QListView& list = test::part<QListView>(view, "shared_folders_list");
    QMenu& menu = test::part<QMenu>(view, "shared_context_menu");
};

}  // namespace

TEST_F(SharedFoldersViewTest, ButtonsAndMenuEntriesEmitTheirOperations) {
    using Signal = void (SharedFoldersView::*)();
    struct Case {
        const char* name;
        const char* text;
        Signal signal;
    };
    const Case buttons[] = {
        {"add_folder_button", "Add Folder", &SharedFoldersView::add_shared_folder},
        {"refresh_shared_folders_button", "Refresh",
         &SharedFoldersView::update_server_shared_folders},
    };
    for (const Case& c : buttons) {
        // A new spy for each case starts at zero, so the count of 1 belongs to this click alone.
        QSignalSpy spy(&view, c.signal);
        QPushButton& button = test::part<QPushButton>(view, c.name);
        EXPECT_EQ(button.text().toStdString(), c.text);
        button.click();
        EXPECT_EQ(spy.count(), 1) << c.name;
    }
    const Case entries[] = {
        {"remove_folder_action", "Remove Folder", &SharedFoldersView::remove_shared_folder},
        {"open_folder_action", "Open in Explorer", &SharedFoldersView::open_shared_folder},
    };
    ASSERT_EQ(menu.actions().size(), 2);
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        const Case& c = entries[i];
        QAction& action = test::part<QAction>(view, c.name);
        // The table is in menu order, so this also fixes the position of each entry.
        EXPECT_EQ(menu.actions()[static_cast<int>(i)], &action);
        EXPECT_EQ(action.text().toStdString(), c.text);
        QSignalSpy spy(&view, c.signal);
        // No line is selected here; the action emits its signal all the same.
        action.trigger();
        EXPECT_EQ(spy.count(), 1) << c.name;
    }
}

TEST_F(SharedFoldersViewTest, LinesFollowTheFoldersInMemoryAndLoseTheSelection) {
    show_folders({"/a", "/b"});
    list.setCurrentIndex(list.model()->index(1, 0));
    EXPECT_EQ(selected_line(), QStringLiteral("/b"));
    // /c takes row 1 and moves /b to row 2. A selection kept by row number would now point at the
    // wrong folder, so the update has to drop it.
    show_folders({"/a", "/c", "/b"});
    ASSERT_EQ(list.model()->rowCount(), 3);
    EXPECT_EQ(list.model()->index(1, 0).data().toString(), QStringLiteral("/c"));
    EXPECT_FALSE(view.selected_index().has_value());
}

TEST_F(SharedFoldersViewTest, MenuSelectsTheEntryNearestThePointer) {
    QWidget* viewport = list.viewport();
    right_click(viewport, QPoint(10, 10));
    EXPECT_FALSE(menu.isVisible()) << "empty list opens nothing";

    show_folders({"/a", "/b", "/c"});
    // Selecting /a first proves that the right click itself moves the selection.
    list.setCurrentIndex(list.model()->index(0, 0));
    // Three pixels above the lower edge is empty space below the three lines, so the nearest entry
    // is the last one, /c.
    right_click(viewport, QPoint(10, viewport->height() - 3));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(selected_line(), QStringLiteral("/c"));
    menu.hide();

    // A click in the middle of a line selects that line, here moving the selection back up from
    // /c.
    right_click(viewport, list.visualRect(list.model()->index(1, 0)).center());
    EXPECT_EQ(selected_line(), QStringLiteral("/b"));
    menu.hide();
}

}  // namespace zandrel
