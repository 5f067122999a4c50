// The network search between whole clients and the real zandrel-hub on loopback: one client
// shares a folder, the other searches, filters and copies a path.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/file_explorer_client.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hub_process.h"
#include "fixtures/network_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "net/tcp_socket.h"
#include "search/view/results_view.h"
#include "ui/main_window.h"

using namespace zandrel;
using namespace std::chrono_literals;

namespace {

using Peer = test::NetworkClient;
using test::keep_clients_on_loopback;

}  // namespace

TEST(SearchNetwork, RowsFromAnotherClientInOrderThenFilterAndCopyPath) {
    // Has to come before the first client is made.
    keep_clients_on_loopback();
    test::HubProcess hub;
    test::Sandbox share;
    share.write("Music/Beach Song.mp3", "la la");
    // Matching goes by an entry's own name: the folder "beach" is found, while notes.txt inside it
    // is not, although its path contains the word. The same holds for pic.png below.
    share.write("Music/beach/notes.txt", "waves");
    share.write("Beach Photos/pic.png", "png");
    share.write("Beach Photos/alpha beach.PNG", "png");
    share.write("other.txt", "nothing");

    // A second sharer, needed to show how rows from different peers are ordered.
    test::Sandbox other_share;
    other_share.write("BEACH.txt", "zed's");

    Peer ann(hub, "ann", share.str());
    Peer zed(hub, "Zed", other_share.str());
    Peer bob(hub, "Bob", "");
    // All three must be online before the search, or a late sharer's files would be missing from
    // the rows.
    ASSERT_TRUE(
        test::wait_for([&] { return ann.connected() && zed.connected() && bob.connected(); }, 20s));

    MainWindow& w = bob.window();
    std::vector<std::string> statuses;
    QObject::connect(bob.client->search_exchange(), &search::SearchExchange::status_changed,
                     [&](const QString& s) { statuses.push_back(s.toStdString()); });
    // The spaces around the word are trimmed, as the quoted 'beach' in the status shows.
    test::search_for(w, QStringLiteral(" beach "));
    // rfind with position 0 tests for a prefix. The number is left open here and compared with the
    // rows below.
    ASSERT_TRUE(test::wait_for(
        [&] { return !statuses.empty() && statuses.back().rfind("Found ", 0) == 0; }, 20s))
        << (statuses.empty() ? "" : statuses.back());

    using Rows = search::ResultRowsModel;
    search::ResultsView& view = *bob.client->results_view();
    // Each call reads one column of the shown rows from top to bottom, so equal indexes in the
    // results belong to the same row.
    const auto names = test::shown_column(view, Rows::name_column);
    const auto types = test::shown_column(view, Rows::type_column);
    // The order in the names shows that case is ignored: "alpha beach.PNG" precedes "Beach
    // Song.mp3", although a capital B has the lower character code.
    EXPECT_EQ(statuses.back(), fmt::format("Found {} results for 'beach'", names.size()));
    // Folders first; then the peer by character code ("Zed" before "ann"); then the name
    // without letter case. "other.txt" never matches.
    EXPECT_EQ(names, (std::vector<std::string>{"beach", "Beach Photos", "BEACH.txt",
                                               "alpha beach.PNG", "Beach Song.mp3"}));
    EXPECT_EQ(types, (std::vector<std::string>{"Folder", "Folder", "File", "File", "File"}));
    EXPECT_EQ(test::shown_column(view, Rows::peer_column),
              (std::vector<std::string>{"ann", "ann", "Zed", "ann", "ann"}));
    // Row 4 is "Beach Song.mp3", whose content "la la" is five bytes long.
    EXPECT_EQ(test::shown_column(view, Rows::size_column)[4], "5.0 B");

    // The filter ignores letter case and works as the keys arrive, so the rows can be read without
    // a wait.
    QTest::keyClicks(&test::part<QLineEdit>(view, "filter_entry"), QStringLiteral("MP3"));
    EXPECT_EQ(test::shown_column(view, Rows::name_column),
              std::vector<std::string>{"Beach Song.mp3"});

    // Rows are counted as shown: with the filter on, the song is row 0 instead of row 4.
    test::select_shown_row(view, 0);
    test::part<QAction>(view, "copy_path_action").trigger();
    const auto clipboard = bob.desktop->calls_of("clipboard");
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_EQ(clipboard[0].text, "Music/Beach Song.mp3");

    const auto record = bob.client->results_view()->selected_record();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->nickname, "ann");
    EXPECT_EQ(record->port, ann.client->state().client_port.load());
    // The record holds the full path on the sharer's side, whereas the copied text above is
    // relative to the shared folder.
    EXPECT_EQ(record->path, (share.path() / "Music" / "Beach Song.mp3").string());

    // A double-click on the file row downloads it from the peer that holds it.
    const auto target = bob.home / "got.mp3";
    // The answer must be queued before the double-click, because the file chooser is asked while
    // the download is being started.
    bob.desktop->chooser_answers.push_back(target.string());
    view.on_double_click();
    // The content is compared as well, since the file may exist before all its bytes have been
    // written.
    ASSERT_TRUE(test::wait_for(
        [&] { return std::filesystem::exists(target) && test::read_file(target) == "la la"; },
        20s));
    ASSERT_EQ(bob.desktop->calls_of("save_file").size(), 1u);
}

// A search the hub refuses (past the member's rate here) says why in the status line.
TEST(SearchNetwork, TheHubsRefusalShowsInTheStatusLine) {
    keep_clients_on_loopback();
    test::HubProcess::Options options;
    // One search per 600 seconds: the window is far longer than the waits here, so the second
    // search falls into it even on a slow machine.
    options.extra_args = {"--member-searches", "1", "--member-search-window", "600"};
    test::HubProcess hub(options);
    test::Sandbox share;
    share.write("tune.mp3", "la");
    Peer ann(hub, "ann", share.str());
    Peer bob(hub, "Bob", "");
    ASSERT_TRUE(test::wait_for([&] { return ann.connected() && bob.connected(); }, 20s));
    MainWindow& w = bob.window();
    // Starts a search and waits until the status line reads exactly the given text.
    const auto search_for = [&](const QString& text, const QString& ending) {
        test::search_for(w, text);
        return test::wait_for([&] { return w.status_text() == ending; }, 20s);
    };
    // This search uses up the allowance, so the same word is refused next.
    EXPECT_TRUE(search_for(QStringLiteral("tune"), QStringLiteral("Found 1 results for 'tune'")))
        << w.status_text().toStdString();
    EXPECT_TRUE(search_for(QStringLiteral("tune"),
                           QStringLiteral("Search failed: Too many searches: at most 1 in 600 "
                                          "seconds")))
        << w.status_text().toStdString();
    // The refused search also leaves the table empty: the row found by the first one is gone.
    EXPECT_EQ(bob.client->results_view()->shown_rows().rowCount(), 0);
}

// Linux file names are bytes. Names that are not UTF-8 reach the searcher through the real hub
// beside their good neighbours, show with U+FFFD, and download to the same bytes, each file
// alone and all of them inside a folder whose own name is not UTF-8 either.
TEST(SearchNetwork, NamesThatAreNotUtf8ComeWithTheirNeighboursAndDownloadExactly) {
    keep_clients_on_loopback();
    test::HubProcess hub;
    // The text in what labels the failure trace and is also the file's content, so each download
    // can be told from the others. The raw name holds the bytes on disk, shown the text the
    // searcher sees.
    struct Name {
        const char* what;
        std::string raw, shown;
    };
    // Each invalid byte becomes one U+FFFD: the cut-off sequence of two bytes gives two, and in
    // the last name the four valid bytes of the emoji stay while the single \xff is replaced.
    const std::vector<Name> names = {
        {"Latin-1", "tune Mart\xednez.mp3", "tune Mart\uFFFDnez.mp3"},
        {"truncated sequence", "tune euro \xe2\x82.txt", "tune euro \uFFFD\uFFFD.txt"},
        {"lone 0x80", "tune \x80.dat", "tune \uFFFD.dat"},
        {"emoji beside invalid bytes", "tune \xf0\x9f\x8e\xb5\xff.ogg",
         "tune \U0001F3B5\uFFFD.ogg"},
    };
    const std::string album = "tune album \xe9";
    test::Sandbox share;
    share.write("tune good one.txt", "good 1");
    share.write("tune good two.txt", "good 2");
    for (const auto& n : names) {
        share.write(n.raw, n.what);
        // The same names exist a second time inside the album, so a row can be identified only by
        // name and path together.
        share.write(album + "/" + n.raw, n.what);
    }

    Peer ann(hub, "ann", share.str());
    Peer bob(hub, "Bob", "");
    ASSERT_TRUE(test::wait_for([&] { return ann.connected() && bob.connected(); }, 20s));
    MainWindow& w = bob.window();
    // The search's own texts: the status line is shared with the users list's.
    std::vector<std::string> statuses;
    QObject::connect(bob.client->search_exchange(), &search::SearchExchange::status_changed,
                     bob.client->search_exchange(),
                     [&](const QString& text) { statuses.push_back(text.toStdString()); });
    test::search_for(w, QStringLiteral("tune"));
    // Two good files, four others, the folder and the four inside it.
    ASSERT_TRUE(test::wait_for(
        [&] { return !statuses.empty() && statuses.back() == "Found 11 results for 'tune'"; }, 20s))
        << (statuses.empty() ? "" : statuses.back());

    search::ResultsView& view = *bob.client->results_view();
    // Gives the index of the shown row with this name and path. The callers treat a negative value
    // as not found.
    auto row_of = [&](const std::string& name, const std::string& path) {
        return test::shown_row(view, name, path);
    };
    EXPECT_GE(row_of("tune good one.txt", "tune good one.txt"), 0);
    EXPECT_GE(row_of("tune good two.txt", "tune good two.txt"), 0);

    const auto saves = bob.home / "saves";
    std::filesystem::create_directories(saves);
    for (const auto& n : names) {
        SCOPED_TRACE(n.what);
        // The folder's own invalid byte is replaced in the path too, so both parts of it appear as
        // text.
        EXPECT_GE(row_of(n.shown, "tune album \uFFFD/" + n.shown), 0);
        const int row = row_of(n.shown, n.shown);
        ASSERT_GE(row, 0);
        test::select_shown_row(view, row);
        // The name as the Save File As box proposed it and gives it back: text.
        bob.desktop->chooser_answers.push_back((saves / n.shown).string());
        test::part<QAction>(view, "download_file_action").trigger();
        EXPECT_TRUE(test::wait_for(
            [&] {
                // The chooser answered with the replaced name, yet the file must appear under the
                // original bytes. This shows that the client turns the proposed text back into the
                // raw name.
                return std::filesystem::exists(saves / n.raw) &&
                       test::read_file(saves / n.raw) == n.what;
            },
            20s));
        // Checked after the wait, so that a copy saved under the replaced name would be noticed.
        EXPECT_FALSE(std::filesystem::exists(saves / n.shown));
    }

    const int folder = row_of("tune album \uFFFD", "tune album \uFFFD");
    ASSERT_GE(folder, 0);
    test::select_shown_row(view, folder);
    // The answer is the parent directory. The album is created beneath it under its raw name.
    bob.desktop->chooser_answers.push_back(saves.string());
    test::part<QAction>(view, "download_folder_action").trigger();
    std::vector<std::string> expected;
    for (const auto& n : names) expected.push_back(n.raw);
    // files_beneath is compared as a sequence, so the expected names have to be sorted to match
    // its order.
    std::sort(expected.begin(), expected.end());
    // The complete list of names is required before any content is read, so a half-finished
    // download just counts as not yet arrived. An additional file in the album would fail the
    // comparison too.
    const auto arrived = [&] {
        if (!std::filesystem::exists(saves / album) ||
            test::files_beneath(saves / album) != expected)
            return false;
        for (const auto& n : names)
            if (test::read_file(saves / album / n.raw) != n.what) return false;
        return true;
    };
    EXPECT_TRUE(test::wait_for(arrived, 20s));
}
