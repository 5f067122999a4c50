// Browsing a member through the real zandrel-hub on loopback: a whole client finds the member
// by a search, opens its Browse tab from the result's menu, sees its folders and files,
// downloads a file through the ordinary download path, closes the tab with Ctrl+W and opens it
// again by nickname alone, from where the hub's user list says the member's files are.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "chat/view/chat_tab.h"
#include "fixtures/hub_process.h"
#include "fixtures/network_client.h"
#include "fixtures/random_bytes.h"
#include "fixtures/scripted_peer.h"
#include "fixtures/share_tree_nodes.h"
#include "fixtures/sharing_member.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "people/view/browse_tab.h"
#include "people/view/browse_tabs.h"
#include "search/view/results_view.h"
#include "ui/main_window.h"
#include "wire/browse_reply.h"
#include "wire/message.h"

using namespace zandrel;
using namespace std::chrono_literals;

namespace {

// Encodes the body first because the header states its size, along with the folder and file
// counts.
std::string granted(const wire::ShareTree& t) {
    const std::string body = wire::encode_browse_body(t);
    return test::framed_reply(
        wire::dumps(wire::make_browse_header(body.size(), t.folders.size(), t.files.size())), body);
}

std::string status_of(const people::BrowseTab& tab) { return tab.status_text().toStdString(); }

// Reads column 0 of one level only, without descending. The default parent means the top level,
// which suits the flat file list; the folder tree is read by passing a parent index.
std::vector<std::string> shown_names(const QAbstractItemModel& rows,
                                     const QModelIndex& parent = {}) {
    std::vector<std::string> names;
    for (int r = 0; r < rows.rowCount(parent); ++r)
        names.push_back(rows.index(r, 0, parent).data().toString().toStdString());
    return names;
}

}  // namespace

// Scripted members stand behind a real hub, so the totals and names expected below follow directly
// from the trees laid out here.
TEST(BrowseNetwork, FromASearchResultToADownloadedFileAndBackByNickname) {
    test::keep_clients_on_loopback();
    test::HubProcess hub;
    // Seven bytes, and that length is repeated in the download header below and counted in the
    // 16.0 B total. A change to this text has to change those as well.
    const std::string plans = "plans!!";
    test::SharingMember bob(hub, "b0b00001", "bob", "127.0.0.1");
    ASSERT_EQ(bob.reply["status"], "success");
    bob.files.set_reply_for(
        "browse", {{granted(test::lay_out({{"/srv/a",
                                            {{"secret-plans.txt", plans.size()}},
                                            {{"old", {{"1.txt", 4}, {"2.txt", 5}}, {}}}}}))}});
    bob.files.set_reply_for(
        "download", {{test::framed_reply(
                        R"({"type": "file", "size": 7, "name": "secret-plans.txt"})", plans)}});
    // Found by no search: reached only where the hub's user list says.
    test::SharingMember carl(hub, "ca410001", "carl", "127.0.0.1");
    ASSERT_EQ(carl.reply["status"], "success");
    // An empty result list keeps carl out of the search, so the single row awaited below can only
    // be bob's.
    carl.files.set_reply({{R"({"status": "success", "files": []})"}});
    carl.files.set_reply_for("browse",
                             {{granted(test::lay_out({{"/home/carl", {{"c", 1}}, {}}}))}});
    test::NetworkClient ann(hub, "ann", "");
    ASSERT_TRUE(test::wait_for([&] { return ann.connected(); }, 20s));
    ann.client->main_window()->resize(1100, 700);

    search::ResultsView& results = *ann.client->results_view();
    test::search_for(ann.window(), QStringLiteral("secret"));
    ASSERT_TRUE(test::wait_for([&] { return results.shown_rows().rowCount() == 1; }, 20s));
    auto& list_of_results = test::part<QTreeView>(results, "results_tree");
    // The index names one cell, and the Rows flag widens the selection to its whole row. The
    // action is triggered afterwards because it works on the selected result.
    list_of_results.selectionModel()->select(
        results.shown_rows().index(0, 1),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    test::part<QAction>(results, "browse_files_action").trigger();

    auto& notebook = test::part<QTabWidget>(ann.window(), "notebook");
    // The tab is expected as soon as the action returns, without waiting; only its contents arrive
    // later, which is why the status text is polled.
    people::BrowseTab* tab = ann.client->browse_tabs()->tab("bob");
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(notebook.currentWidget(), tab);
    EXPECT_EQ(notebook.tabText(notebook.indexOf(tab)).toStdString(), "Browse: bob");
    // The folders are /srv/a and old; the files hold 7 + 4 + 5 = 16 bytes.
    ASSERT_TRUE(test::wait_for([&] { return status_of(*tab) == "2 folders, 3 files, 16.0 B"; }))
        << status_of(*tab);
    EXPECT_EQ(tab->folders().index(0, 0).data().toString().toStdString(), "/srv/a");
    const QAbstractItemModel& files = tab->shown_files();
    // Only the direct contents of /srv/a are listed: the folder old in row 0, then the file in row
    // 1. The double-click below relies on that order.
    ASSERT_EQ(files.rowCount(), 2);
    EXPECT_EQ(files.index(0, 0).data().toString().toStdString(), "old");
    EXPECT_EQ(files.index(1, 0).data().toString().toStdString(), "secret-plans.txt");

    // A double-click on the file asks where to save it, as a search result's does, and the
    // file arrives through the download queue.
    const std::string saved = (ann.home / "secret-plans.txt").string();
    // The answer is queued before the double-click, so it is already there when the save dialog is
    // asked for.
    ann.desktop->chooser_answers.push_back(saved);
    QTreeView& list = *tab->files_view();
    // visualRect gives a usable position only for a view that is shown and laid out, so visibility
    // is awaited and pending events are run before the click.
    ASSERT_TRUE(test::wait_for([&] { return list.isVisible(); }));
    QApplication::processEvents();
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {},
                       list.visualRect(files.index(1, 0)).center());
    ASSERT_TRUE(test::wait_for([&] { return ann.home.read("secret-plans.txt") == plans; }, 20s));
    // The last request bob's file server received must be the download, and it must name the file
    // by its shared path, not by the name shown in the list.
    const auto requests = bob.files.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(wire::parse(requests.back()).value("file_path", ""), test::shared_file_path);

    // Qt delivers window shortcuts only in the active window, so the window is activated and the
    // list focused before Ctrl+W is sent.
    ann.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ann.window()));
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(ann.client->browse_tabs()->tab("bob"), nullptr);
    EXPECT_EQ(notebook.indexOf(tab), -1);

    // Opened again, it is the member's tab anew.
    ann.client->browse_user("bob");
    // The old pointer belongs to the closed tab, so it is fetched again before use.
    tab = ann.client->browse_tabs()->tab("bob");
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(test::wait_for([&] { return status_of(*tab) == "2 folders, 3 files, 16.0 B"; }))
        << status_of(*tab);

    // By nickname alone (the user menu on the users list): the hub's list names carl's port.
    ann.client->browse_user("carl");
    people::BrowseTab* carl_tab = ann.client->browse_tabs()->tab("carl");
    ASSERT_NE(carl_tab, nullptr);
    // One folder with a single one-byte file also covers the singular wording, "1 folder, 1 file".
    EXPECT_TRUE(test::wait_for([&] { return status_of(*carl_tab) == "1 folder, 1 file, 1.0 B"; }))
        << status_of(*carl_tab);
}

// Both ends are whole clients here, so sue's own file server lists the folders on disk and serves
// the song, with no scripted reply involved.
TEST(BrowseNetwork, AWholeClientsSharesArriveAndAFileFromDeepInsideDownloads) {
    test::keep_clients_on_loopback();
    test::HubProcess hub;
    test::Sandbox share;
    const std::string song = test::random_bytes(300'000, 7);
    share.write("Music/Live/01 intro.ogg", song);
    // The byte 0xE9 alone is not valid UTF-8, so this name tests that a file named in another
    // encoding survives the listing.
    share.write("Music/caf\xe9.txt", "latin");
    share.write("Music/Live/02 crowd.ogg", test::random_bytes(120'000, 8));
    share.write("Music/Live/03 encore.ogg", test::random_bytes(90'000, 9));
    // A folder without files must still be listed and counted.
    std::filesystem::create_directories(share / "Empty");
    test::NetworkClient sue(hub, "sue", share.str());
    test::NetworkClient tom(hub, "tom", "");
    ASSERT_TRUE(test::wait_for([&] { return sue.connected() && tom.connected(); }, 20s));
    // The users list that names sue names where her files are.
    ASSERT_TRUE(test::wait_for(
        [&] {
            return !tom.client->chat_tab()
                        ->users_list()
                        ->findItems(QStringLiteral("sue"), Qt::MatchExactly)
                        .isEmpty();
        },
        20s));

    tom.client->browse_user("sue");
    people::BrowseTab* tab = tom.client->browse_tabs()->tab("sue");
    ASSERT_NE(tab, nullptr);
    // The folders are the share itself, Empty, Music and Live. The sizes add up to 300000 + 5 +
    // 120000 + 90000 = 510005 bytes, and divided by 1024 that is 498.05 KB.
    ASSERT_TRUE(
        test::wait_for([&] { return status_of(*tab) == "4 folders, 4 files, 498.05 KB"; }, 20s))
        << status_of(*tab);
    people::FolderTreeModel& folders = tab->folders();
    const QModelIndex root = folders.index(0, 0);
    EXPECT_EQ(shown_names(folders, root), (std::vector<std::string>{"Empty", "Music"}));
    const QModelIndex music = folders.index(1, 0, root);
    // The tree shows folders only, so the text file beside Live does not appear here but in the
    // file list below.
    EXPECT_EQ(shown_names(folders, music), (std::vector<std::string>{"Live"}));

    tab->folder_view()->setCurrentIndex(music);
    // Choosing a folder refills the file list, subfolders first. The undecodable byte is shown as
    // U+FFFD.
    EXPECT_EQ(shown_names(tab->shown_files()), (std::vector<std::string>{"Live", "caf\uFFFD.txt"}));
    tab->folder_view()->setCurrentIndex(folders.index(0, 0, music));
    // Asserted, not merely expected, because the download below takes row 0 to be the intro.
    ASSERT_EQ(shown_names(tab->shown_files()),
              (std::vector<std::string>{"01 intro.ogg", "02 crowd.ogg", "03 encore.ogg"}));
    tab->files_view()->setCurrentIndex(tab->shown_files().index(0, 0));
    tom.desktop->chooser_answers.push_back((tom.home / "intro.ogg").string());
    test::part<QPushButton>(*tab, "browse_download").click();
    // Compares the full 300000 bytes, so a cut or altered transfer fails.
    EXPECT_TRUE(test::wait_for([&] { return tom.home.read("intro.ogg") == song; }, 20s));

    // Runs after the checks and only when the variable is set, so resizing and expanding the view
    // cannot affect the results above.
    if (const char* dir = std::getenv("ZANDREL_SCREENSHOT_DIR")) {
        tom.window().resize(1100, 640);
        tab->folder_view()->expandAll();
        QApplication::processEvents();
        tom.window().grab().save(QString::fromUtf8(dir) + QStringLiteral("/browse_tab.png"));
    }
}
