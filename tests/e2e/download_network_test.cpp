// Downloads between whole clients and the real zandrel-hub on loopback: one client shares a
// folder, the other searches, double-clicks a file, downloads a folder from the results menu,
// and asks a peer for something it does not share.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>

#include "app/file_explorer_client.h"
#include "downloads/download_engine.h"
#include "downloads/view/downloads_view.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hub_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/network_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "net/tcp_socket.h"
#include "search/view/results_view.h"
#include "ui/main_window.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;

// Adds to a whole client what the tests read back after a download: the message boxes that report
// completion and the text of the downloads table.
struct Peer : test::NetworkClient {
    using NetworkClient::NetworkClient;

    downloads::DownloadsView& downloads() { return *client->downloads_view(); }
    // Completion boxes only: start-up shows its own information boxes (the UPnP advice).
    std::vector<test::FakeDesktop::Call> completions() const {
        // The calls are filtered afresh each time and keep the order calls_of gives them. The list
        // covers the client's whole life, so a second download is awaited as size() == 2, not as a
        // new box.
        std::vector<test::FakeDesktop::Call> out;
        for (const auto& call : desktop->calls_of("info"))
            if (call.title == "Download Complete") out.push_back(call);
        return out;
    }
    // The tests here read column 0 as the file or folder name, 1 as the status, 2 as the sharer's
    // nickname and 4 as the local path.
    std::string row(int index, int column) { return downloads().text(index, column).toStdString(); }
};

class DownloadNetworkTest : public ::testing::Test {
  protected:
    // The order matters: the environment and the shared tree are in place before either client is
    // built. If the final wait fails, GoogleTest skips the test body but still runs TearDown.
    void SetUp() override {
        qputenv("ZANDREL_HTTP_FIRST_PORT", "0");
        test::keep_clients_on_loopback();
        // The distinct ending shows that the last bytes arrived too: 700,000 + 3 = 700,003 bytes,
        // the size the history must record.
        share.write("report final.pdf", std::string(700'000, 'r') + "end");
        share.write("empty report.txt", "");
        share.write("Reports/2026/q4.txt", "fourth quarter");
        share.write("Reports/2026/drafts/d1.txt", "draft");
        share.write("Reports/readme.txt", "read me");
        fs::create_directories(share.path() / "Reports" / "nothing yet");
        // Ports of their own choosing: a drawn one would be switched at start-up and
        // registered again a second later.
        const auto chosen_port = [] {
            // Binding to port 0 lets the system pick a free port. The listener is a temporary that
            // is gone once the return statement ends, so the client can then bind that port
            // itself. Each call draws again, once per client.
            return fmt::format("client_port = {}\n", net::TcpListener::bind("127.0.0.1", 0).port());
        };
        // ann is the sharer; bob gets an empty share argument and only downloads.
        ann = std::make_unique<Peer>(hub, "ann", share.str(), 0, chosen_port());
        bob = std::make_unique<Peer>(hub, "bob", "", 0, chosen_port());
        ASSERT_TRUE(test::wait_for([&] { return ann->connected() && bob->connected(); }, 20s));
    }
    // The downloader goes first, so its sharer is still there while it shuts down. Both are gone
    // before the hub and the sandboxes, which are destroyed with the fixture.
    void TearDown() {
        bob.reset();
        ann.reset();
    }

    // Searches from bob and selects the row showing `name`; false when none shows.
    bool search_row(const std::string& query, const std::string& name) {
        test::search_for(bob->window(), QString::fromStdString(query));
        const search::ResultsView& view = results();
        int found = -1;
        // The predicate stores the row as it polls, so the wait's own result is not needed: after
        // a timeout `found` is still negative.
        test::wait_for([&] { return (found = test::shown_row(view, name)) >= 0; }, 20s);
        if (found >= 0) test::select_shown_row(view, found);
        return found >= 0;
    }
    search::ResultsView& results() { return *bob->client->results_view(); }

    // Declared before the clients, so it is built before them and outlives them.
    test::HubProcess hub;
    test::ScopedEnv registration{"ZANDREL_REGISTRATION_DELAY_MS", "200"};
    test::Sandbox share;
    test::Sandbox saves;
    std::unique_ptr<Peer> ann, bob;
};

TEST_F(DownloadNetworkTest, DoubleClickedFileArrivesAndTopsTheHistory) {
    ASSERT_TRUE(search_row("report", "report final.pdf"));
    const std::string target = (saves.path() / "report final.pdf").string();
    // The chooser's answer must be queued before the double click, because nobody is there to pick
    // a path. For a file it is the full target path, name included.
    bob->desktop->chooser_answers.push_back(target);
    results().on_double_click();

    ASSERT_TRUE(test::wait_for([&] { return !bob->completions().empty(); }, 20s));
    EXPECT_EQ(bob->completions()[0].text, "Successfully downloaded: report final.pdf");
    EXPECT_TRUE(read_file(target) == std::string(700'000, 'r') + "end");
    // The box and the table row are awaited separately, so neither has to come first. Checking the
    // row count first keeps the status from being read out of an empty table.
    ASSERT_TRUE(test::wait_for(
        [&] { return bob->downloads().row_count() == 1 && bob->row(0, 1) == "Completed"; }));
    EXPECT_EQ(bob->row(0, 0), "report final.pdf");
    EXPECT_EQ(bob->row(0, 4), target);
    const auto history = downloads::Json::parse(bob->home.read("download_history.json"));
    EXPECT_EQ(history.at(0)["file_name"], "report final.pdf");
    EXPECT_EQ(history.at(0)["file_size"], 700'003);
    // The chosen folder is remembered for the next chooser.
    EXPECT_NE(bob->home.read("client_settings.ini").find("download_folder = " + saves.str() + "\n"),
              std::string::npos);

    // A file of 0 bytes, the same way; it lands above the first one.
    ASSERT_TRUE(search_row("empty report", "empty report.txt"));
    bob->desktop->chooser_answers.push_back((saves.path() / "empty report.txt").string());
    results().on_double_click();
    ASSERT_TRUE(test::wait_for([&] { return bob->completions().size() == 2; }, 20s));
    EXPECT_EQ(fs::file_size(saves.path() / "empty report.txt"), 0u);
    ASSERT_TRUE(test::wait_for([&] { return bob->downloads().row_count() == 2; }));
    EXPECT_EQ(bob->row(0, 0), "empty report.txt");
    EXPECT_EQ(bob->row(0, 1), "Completed");
}

TEST_F(DownloadNetworkTest, FolderFromTheResultsMenuArrivesWithItsSubfolders) {
    ASSERT_TRUE(search_row("reports", "Reports"));
    // For a folder the answer is the parent directory: the download creates "Reports" beneath it,
    // as the paths checked below show.
    bob->desktop->chooser_answers.push_back(saves.str());
    test::part<QAction>(results(), "download_folder_action").trigger();
    ASSERT_TRUE(test::wait_for([&] { return !bob->completions().empty(); }, 20s));
    EXPECT_EQ(bob->completions()[0].text, "Successfully downloaded folder: Reports\nSaved to: " +
                                              (saves.path() / "Reports").string());
    EXPECT_EQ(read_file(saves.path() / "Reports" / "2026" / "q4.txt"), "fourth quarter");
    EXPECT_EQ(read_file(saves.path() / "Reports" / "2026" / "drafts" / "d1.txt"), "draft");
    EXPECT_EQ(read_file(saves.path() / "Reports" / "readme.txt"), "read me");
    ASSERT_TRUE(test::wait_for([&] { return bob->row(0, 1) == "Completed"; }));
    EXPECT_EQ(bob->row(0, 0), "Reports");
    EXPECT_EQ(bob->row(0, 2), "ann");
    // The same command refuses a file row.
    ASSERT_TRUE(search_row("report final", "report final.pdf"));
    // No chooser answer is queued, since the command must stop before asking for one. The box is
    // read without waiting, so the refusal has to appear within trigger() itself.
    test::part<QAction>(results(), "download_folder_action").trigger();
    EXPECT_EQ(bob->desktop->calls_of("info").back().text,
              "This is a file. Use 'Download File' instead.");
}

TEST_F(DownloadNetworkTest, PathOutsideTheSharedFolderIsAnInvalidResponse) {
    // The file really exists, in a sandbox ann does not share, so the refusal cannot be put down
    // to a missing file.
    test::Sandbox elsewhere;
    elsewhere.write("secret.txt", "private");
    // Built by hand and passed straight to the engine, because a search would not offer a path
    // that is not shared. The port is ann's current one, so the request reaches a live peer.
    SearchResult record;
    record.path = (elsewhere.path() / "secret.txt").string();
    record.type = "file";
    record.host = "127.0.0.1";
    record.port = ann->client->state().client_port;
    record.nickname = "ann";
    bob->desktop->chooser_answers.push_back((saves.path() / "secret.txt").string());
    bob->client->download_engine().download_file(record);
    ASSERT_TRUE(test::wait_for([&] { return bob->row(0, 1) == "Error: Invalid response"; }, 20s));
    EXPECT_FALSE(fs::exists(saves.path() / "secret.txt"));
    const auto queue = downloads::Json::parse(bob->home.read("downloads_queue.json"));
    // The queue file keeps a longer wording than the table row, so the two are checked separately.
    EXPECT_EQ(queue.at(0)["error"], "Invalid response from peer");
}

}  // namespace
}  // namespace zandrel
