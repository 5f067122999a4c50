/*
 * Checks the table of search results, from a server's answer to the text, order, selection and
 * drawing the user gets. Some tests search through a scripted local server: the exchange sends the
 * query, inserts the answer in batches and signals the end, and the view shows the rows through a
 * model that sorts and hides them. Others insert rows by hand and send key and mouse events. A
 * test that searches must wait for the finishing signal, or for enough rows, before it reads the
 * view. Row numbers count the rows as shown, so they shift with filter, ignore list and sorting.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/fake_desktop.h"
#include "fixtures/search_server.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "search/view/results_view.h"

using namespace zandrel;
using namespace std::chrono_literals;
using search::ResultsView;
using search::RowId;
using search::SearchExchange;
using test::ScriptedSearchServer;
using wire::Json;

namespace {

// The full path and the relative path differ by the "/srv/share/" prefix, so a test can tell which
// of them the view shows, copies or hands to a download.
Json file_item(const std::string& rel, std::int64_t size, const std::string& type = "file") {
    return {{"path", "/srv/share/" + rel}, {"size", size}, {"relative_path", rel}, {"type", type}};
}

// Two members answer: ann with the given number of songs, and Bob with three items of which one
// does not match "song". A search therefore gives files + 2 rows, for example 120 for answer(118).
// Ann's id comes first but Bob's nickname sorts first, so the row order cannot come from the ids.
Json answer(int files) {
    Json many = Json::array();
    for (int i = 0; i < files; ++i) many.push_back(file_item(fmt::format("song{:03}.mp3", i), 100));
    Json few = Json::array({file_item("Songs", 4096, "folder"), file_item("song.txt", 0),
                            file_item("zzz.bin", 1)});  // no match: dropped
    return {
        {"status", "success"},
        {"results",
         {{"aaaa0000",
           {{"address", Json::array({"127.0.0.1", 41001})}, {"nickname", "ann"}, {"files", many}}},
          {"bbbb0000",
           {{"address", Json::array({"127.0.0.1", 41002})},
            {"nickname", "Bob"},
            {"files", few}}}}}};
}

class ResultsViewTest : public ::testing::Test {
  protected:
    ResultsViewTest() {
        state.peer_id = "0a1b2c3d";
        state.server_host = "127.0.0.1";
        // No port is set in the state yet; search_and_wait fills it in once the scripted server of
        // the test exists.
        exchange = std::make_unique<SearchExchange>(state, desktop,
                                                    search::ServerSession{[] { return true; }, {}});
        view = std::make_unique<ResultsView>(*exchange, desktop);
        view->resize(900, 500);
        view->show();
        filter = &test::part<QLineEdit>(*view, "filter_entry");
        tree = &test::part<QTreeView>(*view, "results_tree");
        // Both sources of status texts write to the same list, so statuses.back() is the latest
        // text from either the exchange or the view.
        QObject::connect(exchange.get(), &SearchExchange::status_changed,
                         [this](const QString& s) { statuses.push_back(s.toStdString()); });
        QObject::connect(view.get(), &ResultsView::status_changed,
                         [this](const QString& s) { statuses.push_back(s.toStdString()); });
        // Stores how many rows the view shows at the moment of the signal, which is a running
        // total and not the size of the batch.
        QObject::connect(
            exchange.get(), &SearchExchange::batch_inserted,
            [this](std::size_t, std::size_t) { rows_after_batch.push_back(row_count()); });
        QObject::connect(exchange.get(), &SearchExchange::insertion_finished,
                         [this](std::size_t) { ++finished; });
    }

    // Waits for the counter to pass its value from before the search, so a second search in the
    // same test is not satisfied by the end of the first. The ASSERT leaves only this helper: on a
    // timeout the failure is recorded and the calling test goes on.
    void search_and_wait(ScriptedSearchServer& server, const std::string& query) {
        state.server_port = server.port();
        const int before = finished;
        exchange->search_files(query);
        ASSERT_TRUE(test::wait_for([&] { return finished > before; }));
    }

    // The rows as shown, in the order shown.
    int row_count() const { return view->shown_rows().rowCount(); }
    // An invalid index gives an empty string, the same as a cell without text, so tests that read
    // many rows check the row count first.
    QString text(int row, int column, int role = Qt::DisplayRole) const {
        return view->shown_rows().index(row, column).data(role).toString();
    }
    std::vector<std::string> names() const {
        return test::shown_column(*view, search::ResultRowsModel::name_column);
    }
    void select_only(int i) { test::select_shown_row(*view, i); }

    ClientState state;
    test::FakeDesktop desktop;
    // Declared after the state and desktop and before the view. Members are destroyed in reverse
    // order, so the view goes first and the exchange it was built on outlives it.
    std::unique_ptr<SearchExchange> exchange;
    std::unique_ptr<ResultsView> view;
    // The view owns both this entry and the tree; the fixture only borrows the pointers.
    QLineEdit* filter = nullptr;
    QTreeView* tree = nullptr;
    std::vector<std::string> statuses;
    std::vector<int> rows_after_batch;
    int finished = 0;
};

}  // namespace

TEST_F(ResultsViewTest, FillsTheTreeInBatchesInTheRowOrder) {
    ScriptedSearchServer server({ScriptedSearchServer::framed(answer(118))});
    bool popup_seen = false;
    // The popup is examined inside the signal because it is gone again when search_and_wait
    // returns, as the null check below shows.
    QObject::connect(exchange.get(), &SearchExchange::search_popup_requested, [&] {
        QDialog* popup = view->search_popup();
        popup_seen = popup && popup->isVisible() &&
                     popup->windowTitle() == QStringLiteral("Searching") &&
                     popup->size() == QSize(300, 100) && popup->isModal();
    });
    search_and_wait(server, "song");

    EXPECT_TRUE(popup_seen);
    EXPECT_EQ(view->search_popup(), nullptr);
    // 118 songs and two rows of Bob's make 120, inserted as 50, 50 and the remaining 20.
    EXPECT_EQ(rows_after_batch, (std::vector<int>{50, 100, 120}));
    ASSERT_EQ(row_count(), 120);
    // The folder first, then Bob (upper case) before ann, names without letter case.
    EXPECT_EQ(text(0, 0), QStringLiteral("\U0001F4C1"));
    EXPECT_EQ(text(0, 1), QStringLiteral("Songs"));
    EXPECT_EQ(text(0, 2), QStringLiteral("Folder"));
    // Bob's folder has 4096 bytes, and 4096 / 1024 is shown with one decimal.
    EXPECT_EQ(text(0, 3), QStringLiteral("4.0 KB"));
    EXPECT_EQ(text(1, 1), QStringLiteral("song.txt"));
    EXPECT_EQ(text(1, 3), QString());  // size 0 shows nothing
    EXPECT_EQ(text(1, 4), QStringLiteral("Bob"));
    EXPECT_EQ(text(2, 0), QStringLiteral("\U0001F3B5"));
    EXPECT_EQ(text(2, 1), QStringLiteral("song000.mp3"));
    EXPECT_EQ(text(2, 5), QStringLiteral("song000.mp3"));
    EXPECT_EQ(statuses.back(), "Found 120 results for 'song'");
}

TEST_F(ResultsViewTest, FilterHidesAndShowsRowsAndClearEmptiesEverything) {
    ScriptedSearchServer server({ScriptedSearchServer::framed(answer(10))});
    search_and_wait(server, "song");
    ASSERT_EQ(row_count(), 12);

    // setText sends no key release, so the filter has to be run by hand after it. "BOB" occurs in
    // neither name and matches through the peer column.
    filter->setText(QStringLiteral("BOB"));
    view->filter_search_results();
    EXPECT_EQ(names(), (std::vector<std::string>{"Songs", "song.txt"}));
    // The filter also looks at the size as it is displayed: only the folder of 4096 bytes reads
    // "4.0 KB", and letter case is ignored.
    filter->setText(QStringLiteral("4.0 kb"));
    view->filter_search_results();
    EXPECT_EQ(names(), std::vector<std::string>{"Songs"});
    filter->setText(QStringLiteral("song007"));
    view->filter_search_results();
    EXPECT_EQ(names(), std::vector<std::string>{"song007.mp3"});
    filter->clear();
    view->filter_search_results();
    EXPECT_EQ(names().size(), 12u);

    view->clear_search_results();
    EXPECT_EQ(row_count(), 0);
    EXPECT_TRUE(filter->text().isEmpty());
    // Clearing also drops the stored file records behind the rows, not just what is shown.
    EXPECT_EQ(exchange->file_data_store().size(), 0u);
}

TEST_F(ResultsViewTest, RowsOfAnOlderSearchNeverMixWithANewAnswer) {
    // The first answer makes 2002 rows and the second makes 7, so leftovers of the first would
    // show up in the count.
    ScriptedSearchServer server(
        {ScriptedSearchServer::framed(answer(2000)), ScriptedSearchServer::framed(answer(5))});
    state.server_port = server.port();
    exchange->search_files("song");
    // Starts the second search when at least 100 rows are in, while the long first answer is still
    // being inserted in batches.
    ASSERT_TRUE(test::wait_for([&] { return row_count() >= 100; }));
    search_and_wait(server, "song");
    // The condition is never true, so this simply waits 100 ms and gives late batches of the first
    // answer time to appear before the rows are counted.
    test::wait_for([] { return false; }, 100ms);
    EXPECT_EQ(row_count(), 7);
    EXPECT_EQ(statuses.back(), "Found 7 results for 'song'");
}

TEST_F(ResultsViewTest, CopyPathPropertiesAndDoubleClick) {
    ScriptedSearchServer server({ScriptedSearchServer::framed(answer(3))});
    search_and_wait(server, "song");

    std::vector<std::string> downloads;
    // With nothing selected the path is empty, so a request sent without a selection would still
    // leave an entry in downloads.
    auto selected_path = [&] { return view->selected_record().value_or(SearchResult{}).path; };
    QObject::connect(view.get(), &ResultsView::download_selected_file_requested,
                     [&] { downloads.push_back("file " + selected_path()); });
    QObject::connect(view.get(), &ResultsView::download_selected_folder_requested,
                     [&] { downloads.push_back("folder " + selected_path()); });

    // Nothing selected: nothing happens.
    view->copy_path();
    view->on_double_click();
    view->show_properties();
    EXPECT_TRUE(desktop.calls().empty());
    EXPECT_TRUE(downloads.empty());

    // The order is the folder, song.txt, then ann's songs, so row 2 is song000.mp3, row 1 is
    // song.txt and row 0 is the folder.
    select_only(2);
    view->copy_path();
    ASSERT_EQ(desktop.calls_of("clipboard").size(), 1u);
    EXPECT_EQ(desktop.calls_of("clipboard")[0].text, "song000.mp3");
    EXPECT_EQ(statuses.back(), "Path copied to clipboard");

    // The same call asks for a file or a folder download depending on the selected row, and the
    // record is already readable while the signal is being handled.
    view->on_double_click();
    select_only(0);
    view->on_double_click();
    EXPECT_EQ(downloads,
              (std::vector<std::string>{"file /srv/share/song000.mp3", "folder /srv/share/Songs"}));
    ASSERT_TRUE(view->selected_record().has_value());
    EXPECT_EQ(view->selected_record()->port, 41002);

    select_only(1);
    view->show_properties();
    QWidget* properties = nullptr;
    // The dialog is found by its title among the top-level windows. Only a visible one counts, so
    // one that was closed earlier is not picked up.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("File Properties")) properties = w;
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(properties->size(), QSize(400, 300));
    auto* text = properties->findChild<QPlainTextEdit*>(QStringLiteral("properties_text"));
    ASSERT_NE(text, nullptr);
    // A size of zero is written as "0 B" here, while the size column of the table leaves it empty.
    EXPECT_EQ(text->toPlainText(),
              QStringLiteral("Name: song.txt\nType: file\nSize: 0 B\nPath: song.txt\nPeer: "
                             "Bob\nHost: 127.0.0.1:41002"));
    // Pictures are written only when the variable is set; an ordinary run skips this block.
    if (const char* dir = std::getenv("ZANDREL_SCREENSHOT_DIR")) {
        view->grab().save(QString::fromUtf8(dir) + QStringLiteral("/search_results.png"));
        properties->grab().save(QString::fromUtf8(dir) + QStringLiteral("/search_properties.png"));
    }
    // Closed so that the next test that looks for a visible window with this title finds its own.
    properties->close();
}

// A click on a heading sorts by that column with the arrow, a second click reverses; sizes
// sort by their value, not their text; the filter keeps the chosen order.
TEST_F(ResultsViewTest, HeadingClicksSortBySizeValueAndFilteringKeepsTheOrder) {
    // The sizes are 900, 2097152, 10240 and 0 bytes, chosen so that the order by name, by size and
    // by displayed text all differ.
    Json files = Json::array({file_item("song-b.mp3", 900), file_item("song-a.mp3", 2 << 20),
                              file_item("song-c.mp3", 10 << 10), file_item("song-d.mp3", 0)});
    ScriptedSearchServer server(
        {ScriptedSearchServer::framed(Json{{"status", "success"},
                                           {"results",
                                            {{"aaaa0000",
                                              {{"address", Json::array({"127.0.0.1", 41001})},
                                               {"nickname", "ann"},
                                               {"files", files}}}}}})});
    search_and_wait(server, "song");
    // Until a click, the order the rows came in (folders, nickname, name): by name, no arrow.
    EXPECT_EQ(names(),
              (std::vector<std::string>{"song-a.mp3", "song-b.mp3", "song-c.mp3", "song-d.mp3"}));
    EXPECT_FALSE(tree->header()->isSortIndicatorShown());

    // Clicks the middle of the heading, since a press near its edge would start resizing the
    // column. The position is taken in the viewport, so it stays right when the header is
    // scrolled.
    auto click_heading = [&](int column) {
        QHeaderView* header = tree->header();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    };
    click_heading(3);
    EXPECT_TRUE(tree->header()->isSortIndicatorShown());
    EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    // 0 B (shown empty), 900 B, 10 KB, 2 MB: by value, where the texts would give another order.
    EXPECT_EQ(names(),
              (std::vector<std::string>{"song-d.mp3", "song-b.mp3", "song-c.mp3", "song-a.mp3"}));
    click_heading(3);
    EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(names(),
              (std::vector<std::string>{"song-a.mp3", "song-c.mp3", "song-b.mp3", "song-d.mp3"}));

    // "song-" matches all four rows, so only a change of order could make this differ from the
    // list above.
    filter->setText(QStringLiteral("song-"));
    view->filter_search_results();
    EXPECT_EQ(names(),
              (std::vector<std::string>{"song-a.mp3", "song-c.mp3", "song-b.mp3", "song-d.mp3"}));
    filter->setText(QStringLiteral("-b"));
    view->filter_search_results();
    EXPECT_EQ(names(), (std::vector<std::string>{"song-b.mp3"}));
}

// A peer's name can hide what it is: a right-to-left override shows "\u202efdp.exe" as
// "exe.pdf", and a line break starts what looks like another row. The view writes such
// characters out, while the record keeps the peer's exact path for a download.
TEST_F(ResultsViewTest, NamesShowTheirControlAndBidiCharactersWrittenOut) {
    // The three bytes are U+202E in UTF-8. The literal is split because a hex escape takes in
    // every hex digit that follows, and the "f" of "fdp" is one.
    const std::string disguised =
        "song\xe2\x80\xae"
        "fdp.exe";
    const std::string two_lines = "song\nforged.mp3";
    Json files = Json::array({file_item(disguised, 10), file_item(two_lines, 20)});
    ScriptedSearchServer server(
        {ScriptedSearchServer::framed({{"status", "success"},
                                       {"results",
                                        {{"cccc0000",
                                          {{"address", Json::array({"127.0.0.1", 41003})},
                                           {"nickname", "mal\xe2\x80\xaeyrol"},
                                           {"files", files}}}}}})});
    search_and_wait(server, "song");
    ASSERT_EQ(row_count(), 2);
    // After the common "song" the line break sorts before U+202E, so the file sent second is row
    // 0.
    EXPECT_EQ(text(0, 1), QStringLiteral("song\\nforged.mp3"));
    EXPECT_EQ(text(0, 5), QStringLiteral("song\\nforged.mp3"));
    EXPECT_EQ(text(1, 1), QStringLiteral("song\\u202efdp.exe"));
    EXPECT_EQ(text(1, 4), QStringLiteral("mal\\u202eyrol"));

    // The record keeps the peer's exact path, which a download sends back.
    select_only(1);
    ASSERT_TRUE(view->selected_record().has_value());
    // Compares with the raw name: if the written-out form were stored, the peer would be asked for
    // a path it does not have.
    EXPECT_EQ(view->selected_record()->path, "/srv/share/" + disguised);
    view->show_properties();
    QWidget* properties = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("File Properties")) properties = w;
    ASSERT_NE(properties, nullptr);
    auto* text = properties->findChild<QPlainTextEdit*>(QStringLiteral("properties_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(),
              QStringLiteral("Name: song\\u202efdp.exe\nType: file\nSize: 10.0 B\nPath: "
                             "song\\u202efdp.exe\nPeer: mal\\u202eyrol\nHost: 127.0.0.1:41003"));
    properties->close();
}

TEST_F(ResultsViewTest, ResultsOfMembersTheServerCouldNotReachAreDimmedAndSaySo) {
    // Known before the search, and learnt after it with the next user list.
    view->set_unreachable_peers({"bbbb0000"});
    ScriptedSearchServer server({ScriptedSearchServer::framed(answer(2))});
    search_and_wait(server, "song");
    ASSERT_EQ(row_count(), 4);
    // As drawn: the darkest pixel of the row's name is grey, not black.
    const auto dimmed = [&](int i) {
        const QRect rect = tree->visualRect(view->shown_rows().index(i, 1));
        const QImage shot = tree->viewport()->grab(rect).toImage();
        // Starts at white and sinks to the darkest pixel found. Text drawn in black comes close to
        // 0, so a minimum above 0x60, which is 96 of 255, means the name is drawn in a lighter
        // grey.
        int darkest = 255;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                darkest = std::min(darkest, qGray(shot.pixel(x, y)));
        return darkest > 0x60;
    };
    const QString bob_tip = QStringLiteral(
        "The server could not reach Bob's port: downloads from them work only while your own "
        "port is open");
    // Rows 0 and 1 are Bob's, rows 2 and 3 are ann's. The tip has to be on all six columns of
    // Bob's rows and on none of ann's.
    for (int i = 0; i < 4; ++i) {
        const bool bob = text(i, 4) == QStringLiteral("Bob");
        EXPECT_EQ(dimmed(i), bob) << i;
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(text(i, c, Qt::ToolTipRole), bob ? bob_tip : QString()) << i << " " << c;
    }
    // The columns and their texts stay as they are.
    EXPECT_EQ(text(0, 1), QStringLiteral("Songs"));
    if (const char* shots = std::getenv("ZANDREL_SCREENSHOTS"))
        view->grab().save(QString::fromUtf8(shots) + QStringLiteral("/unreachable_results.png"));

    // The new set replaces the old one and acts on rows already in the table: Bob's rows turn
    // normal and lose their tip without another search.
    view->set_unreachable_peers({"aaaa0000"});
    for (int i = 0; i < 4; ++i) {
        const bool ann = text(i, 4) == QStringLiteral("ann");
        EXPECT_EQ(dimmed(i), ann) << i;
        EXPECT_EQ(text(i, 4, Qt::ToolTipRole).isEmpty(), !ann) << i;
    }
}

// Results from ignored members are hidden, whether the list was known before the answer or
// changes after it, and come back once unignored; the filter and the ignore list each hide
// their own rows.
TEST_F(ResultsViewTest, ResultsOfIgnoredMembersAreHiddenUntilUnignored) {
    // Set before the search, so Bob's rows are hidden from the moment they are inserted.
    view->set_ignored_users({"Bob"});
    ScriptedSearchServer server({ScriptedSearchServer::framed(answer(2))});
    search_and_wait(server, "song");
    EXPECT_EQ(names(), (std::vector<std::string>{"song000.mp3", "song001.mp3"}));
    view->set_ignored_users({"ann", "bob"});  // exact nicknames: "bob" is not Bob
    EXPECT_EQ(names(), (std::vector<std::string>{"Songs", "song.txt"}));
    filter->setText(QStringLiteral("txt"));
    view->filter_search_results();
    EXPECT_EQ(names(), std::vector<std::string>{"song.txt"});
    view->set_ignored_users({"Bob"});
    // song.txt still matches the filter but belongs to Bob, so hiding by either rule is enough to
    // take a row away.
    EXPECT_TRUE(names().empty());
    view->set_ignored_users({});
    // Emptying the ignore list leaves the filter in force, so one row comes back and not all four.
    EXPECT_EQ(names(), std::vector<std::string>{"song.txt"});
    filter->clear();
    view->filter_search_results();
    EXPECT_EQ(names().size(), 4u);
}

namespace {

// File and folder rows from here differ only in the displayed type and the name, and that is
// enough for the double-click test to get the folder command.
search::SearchRow named_row(const std::string& name, const std::string& type = "File") {
    search::SearchRow r;
    r.icon = "\U0001F4C4";
    r.display_name = name;
    r.display_type = type;
    r.peer_nickname = "ann";
    r.relative_path = name;
    r.peer_id = "aaaa0000";
    return r;
}

// As the desktop delivers it: the press, then the context-menu request; the release goes to
// the menu that opened.
void right_click(QWidget* viewport, QPoint pos) {
    QTest::mousePress(viewport, Qt::RightButton, {}, pos);
    // The event is on the stack and sendEvent handles it before returning, so the caller can check
    // the menu and the selection right away.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
    QApplication::sendEvent(viewport, &event);
}

}  // namespace

TEST_F(ResultsViewTest, EveryKeyReleaseInTheFilterEntryFilters) {
    filter->setText(QStringLiteral("keep"));
    // None of these keys changes the text, so a filter tied to text changes would leave the new
    // row showing and fail here.
    const Qt::Key keys[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End, Qt::Key_Shift};
    RowId id = 1;
    for (Qt::Key key : keys) {
        // A row that arrived since the last key release shows until the next one.
        view->add_search_result_item(id++, named_row("other"));
        ASSERT_EQ(names().back(), "other");
        QTest::keyClick(filter, key);
        EXPECT_TRUE(names().empty()) << "key " << key;
    }
}

TEST_F(ResultsViewTest, PopupMenuCarriesItsEntriesAndSelectsOnlyTheRowUnderThePointer) {
    auto& menu = test::part<QMenu>(*view, "results_context_menu");
    QStringList texts;
    // Hidden actions are left out and separators become "-", so the joined text shows the menu as
    // the user sees it.
    for (QAction* a : menu.actions())
        if (a->isVisible()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // The sharer's submenu stays hidden until a row with a sharer is chosen.
    EXPECT_EQ(
        texts.join(QLatin1Char('|')),
        QStringLiteral("Download File|Download Folder|Browse files|-|Copy Path|Properties|-"));

    for (const char* name : {"a", "b", "c"}) view->add_search_result_item(1, named_row(name));
    QApplication::processEvents();
    QItemSelectionModel& selection = *tree->selectionModel();
    // Two rows are selected beforehand, and neither is the one clicked later. The click on empty
    // space must keep both, and the click on row 0 must replace them.
    selection.select(view->shown_rows().index(1, 0),
                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection.select(view->shown_rows().index(2, 0),
                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QWidget* viewport = tree->viewport();

    // Three rows do not fill the view, so a point 5 pixels above the bottom lies below them; the
    // assertion confirms this before the click.
    const QPoint empty(10, viewport->height() - 5);
    ASSERT_FALSE(tree->indexAt(empty).isValid());
    right_click(viewport, empty);
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(selection.selectedRows().size(), 2);

    const QPoint on_first = tree->visualRect(view->shown_rows().index(0, 1)).center();
    right_click(viewport, on_first);
    EXPECT_TRUE(menu.isVisible());
    ASSERT_EQ(selection.selectedRows().size(), 1);
    EXPECT_EQ(selection.selectedRows().front().row(), 0);
    // An open popup menu takes the mouse and keyboard input, so it is hidden before the test ends.
    menu.hide();
}

TEST_F(ResultsViewTest, LeftDoubleClickOnARowDownloadsItRightDoesNot) {
    view->add_search_result_item(1, named_row("Album", "Folder"));
    view->add_search_result_item(2, named_row("song.mp3"));
    // Lets the tree lay out the new rows, because the click positions come from their rectangles.
    QApplication::processEvents();
    QSignalSpy files(view.get(), &ResultsView::download_selected_file_requested);
    QSignalSpy folders(view.get(), &ResultsView::download_selected_folder_requested);
    const auto centre = [&](int row) {
        return tree->visualRect(view->shown_rows().index(row, 1)).center();
    };
    // The right button goes first, while both counts must still be zero; after the left double
    // click a stray signal could not be told apart.
    QTest::mouseDClick(tree->viewport(), Qt::RightButton, {}, centre(0));
    EXPECT_EQ(files.count() + folders.count(), 0);
    // The row under the pointer, a folder, decides the command.
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, centre(0));
    EXPECT_EQ(folders.count(), 1);
    EXPECT_EQ(files.count(), 0);
}

TEST_F(ResultsViewTest, IconColumnKeeps40PixelsAndOthersStopAtTheirMinimum) {
    using Rows = search::ResultRowsModel;
    QHeaderView* header = tree->header();
    // Goes wide, then narrow, then back to the fixture's size, so both stretching and shrinking
    // are covered.
    for (QSize size : {QSize(1600, 900), QSize(600, 400), QSize(900, 500)}) {
        view->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(header->sectionSize(Rows::icon_column), 40);
    }
    EXPECT_EQ(header->sectionResizeMode(Rows::icon_column), QHeaderView::Fixed);
    const std::pair<int, int> minimums[] = {{Rows::name_column, 150},
                                            {Rows::type_column, 80},
                                            {Rows::size_column, 60},
                                            {Rows::peer_column, 100}};
    for (auto [column, minimum] : minimums) {
        // Asks for 10 pixels, which is below each limit. QHeaderView has a single minimum for all
        // its sections, so the separate limits per column have to be kept by the view itself.
        header->resizeSection(column, 10);
        EXPECT_EQ(header->sectionSize(column), minimum) << "column " << column;
    }
}
