// The network search between whole clients and the real zandrel-hub on loopback: one client
// shares a folder, the other searches, filters and copies a path.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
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
#include "net/tcp_socket.h"
#include "search/view/results_view.h"
#include "ui/main_window.h"

using namespace zandrel;
using namespace std::chrono_literals;

namespace {

using Peer = test::NetworkClient;
using test::keep_clients_on_loopback;

std::vector<std::string> column(const QTreeWidget& tree, int c) {
    std::vector<std::string> out;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        out.push_back(tree.topLevelItem(i)->text(c).toStdString());
    return out;
}

}  // namespace

TEST(SearchNetwork, RowsFromAnotherClientInOrderThenFilterAndCopyPath) {
    keep_clients_on_loopback();
    test::HubProcess hub;
    test::Sandbox share;
    share.write("Music/Beach Song.mp3", "la la");
    share.write("Music/beach/notes.txt", "waves");
    share.write("Beach Photos/pic.png", "png");
    share.write("Beach Photos/alpha beach.PNG", "png");
    share.write("other.txt", "nothing");

    test::Sandbox other_share;
    other_share.write("BEACH.txt", "zed's");

    Peer ann(hub, "ann", share.str());
    Peer zed(hub, "Zed", other_share.str());
    Peer bob(hub, "Bob", "");
    ASSERT_TRUE(
        test::wait_for([&] { return ann.connected() && zed.connected() && bob.connected(); }, 20s));

    MainWindow& w = bob.window();
    std::vector<std::string> statuses;
    QObject::connect(bob.client->search_exchange(), &search::SearchExchange::status_changed,
                     [&](const QString& s) { statuses.push_back(s.toStdString()); });
    w.search_entry()->setText(QStringLiteral(" beach "));
    w.search_btn()->click();
    ASSERT_TRUE(test::wait_for(
        [&] { return !statuses.empty() && statuses.back().rfind("Found ", 0) == 0; }, 20s))
        << (statuses.empty() ? "" : statuses.back());

    const QTreeWidget& tree = *w.results_tree();
    const auto names = column(tree, MainWindow::result_name);
    const auto types = column(tree, MainWindow::result_type);
    EXPECT_EQ(statuses.back(), fmt::format("Found {} results for 'beach'", names.size()));
    // Folders first; then the peer by character code ("Zed" before "ann"); then the name
    // without letter case. "other.txt" never matches.
    EXPECT_EQ(names, (std::vector<std::string>{"beach", "Beach Photos", "BEACH.txt",
                                               "alpha beach.PNG", "Beach Song.mp3"}));
    EXPECT_EQ(types, (std::vector<std::string>{"Folder", "Folder", "File", "File", "File"}));
    EXPECT_EQ(column(tree, MainWindow::result_peer),
              (std::vector<std::string>{"ann", "ann", "Zed", "ann", "ann"}));
    EXPECT_EQ(column(tree, MainWindow::result_size)[4], "5.0 B");

    QTest::keyClicks(w.filter_entry(), QStringLiteral("MP3"));
    std::vector<std::string> shown;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        if (!tree.topLevelItem(i)->isHidden())
            shown.push_back(tree.topLevelItem(i)->text(MainWindow::result_name).toStdString());
    EXPECT_EQ(shown, std::vector<std::string>{"Beach Song.mp3"});

    tree.topLevelItem(4)->setSelected(true);
    Q_EMIT w.copy_path();
    const auto clipboard = bob.desktop->calls_of("clipboard");
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_EQ(clipboard[0].text, "Music/Beach Song.mp3");

    const auto record = bob.client->results_view()->selected_record();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->nickname, "ann");
    EXPECT_EQ(record->port, ann.client->state().client_port.load());
    EXPECT_EQ(record->path, (share.path() / "Music" / "Beach Song.mp3").string());

    // A double-click on the file row downloads it from the peer that holds it.
    const auto target = bob.home / "got.mp3";
    bob.desktop->chooser_answers.push_back(target.string());
    QTreeWidgetItem* song = tree.topLevelItem(4);
    Q_EMIT w.on_double_click(song);
    ASSERT_TRUE(test::wait_for(
        [&] { return std::filesystem::exists(target) && test::read_file(target) == "la la"; },
        20s));
    ASSERT_EQ(bob.desktop->calls_of("save_file").size(), 1u);
}
