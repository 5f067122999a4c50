// Whole clients in this process: one shares a folder, the other starts with a download queue
// left by an earlier run. Resumption takes exactly the unfinished entries; Retry restarts a
// failed row; Remove from List keeps a folder from resuming at the next start.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/file_explorer_client.h"
#include "downloads/view/downloads_view.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"
#include "ui/main_window.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using downloads::Json;
using test::read_file;

// Each test pairs client a, which the fixture starts on box_a, with a client b that the test
// starts itself on box_b, and then judges b by its queue file, its downloaded files and its view.
// The two meet through port_a: SetUp learns it once a accepts connections, and queue entries or
// search results carry it to b. A queue that b should find at its start has to be written before
// start_client. Transfers run in the background, so the tests poll for a final state before they
// check details.
std::unique_ptr<FileExplorerClient> start_client(const test::Sandbox& box,
                                                 std::shared_ptr<test::FakeDesktop> desktop) {
    // Any free ports for the static-file server, so clients never wait for busy ones.
    qputenv("ZANDREL_HTTP_FIRST_PORT", "0");
    ClientOptions o;
    o.working_dir = box.str();
    o.desktop = std::move(desktop);
    o.exit_process_on_close = false;
    return std::make_unique<FileExplorerClient>(std::move(o));
}

// The connection is dropped at once, as only its success counts. A NetError means "not yet" to the
// polling caller; any other exception passes through.
bool accepts_connections(int port) {
    try {
        net::TcpSocket::connect("127.0.0.1", port, 1.0);
        return true;
    } catch (const net::NetError&) {
        return false;
    }
}

class DownloadResumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        box_a.write("share/a.txt", "alpha");
        // This file and failed.txt do exist at the sharer, so their absence at b shows that b
        // never fetched them, not that the peer had nothing to send.
        box_a.write("share/done.txt", "should not come");
        box_a.write("share/failed.txt", "should not come either");
        box_a.write("share/retry.txt", "second time lucky");
        box_a.write("share/album/one.txt", "1");
        box_a.write("share/album/deep/two.txt", "22");
        box_a.write("client_settings.ini",
                    "[Client]\nshared_folders = " + (box_a / "share").string() + "\n");
        a = start_client(box_a, desktop_a);
        // The port is read anew at each poll. A failed assertion here also keeps the test body
        // from running with port_a still 0.
        ASSERT_TRUE(test::wait_for([&] { return accepts_connections(a->state().client_port); }));
        port_a = a->state().client_port;
    }

    // The name serves both ends: "a.txt" gives share/a.txt in box_a as the source and
    // downloads/a.txt in box_b as the target. It needs port_a, so it is of use only after SetUp.
    Json entry(const std::string& type, const std::string& name, const std::string& status) const {
        Json e = downloads::make_queue_entry(
            {name + "_1700000000", type, name, (box_a / "share" / name).string(),
             (box_b / "downloads" / name).string(), "127.0.0.1", port_a, "2026-12-20 21:00:00", 0});
        e["status"] = status;
        return e;
    }
    // Reads the file afresh on each call, so a poll sees what b wrote last. An unknown name gives
    // a null Json, whose "status" equals no string, so a poll simply goes on.
    Json queue_entry_b(const std::string& name) const {
        for (const auto& e : Json::parse(read_file(box_b / "downloads_queue.json")))
            if (downloads::entry_name(e) == name) return e;
        return {};
    }

    // Members are destroyed in reverse order, so a goes before the desktops and the folders it
    // works in.
    test::Sandbox box_a, box_b;
    std::shared_ptr<test::FakeDesktop> desktop_a = std::make_shared<test::FakeDesktop>();
    std::shared_ptr<test::FakeDesktop> desktop_b = std::make_shared<test::FakeDesktop>();
    std::unique_ptr<FileExplorerClient> a;
    int port_a = 0;
};

TEST_F(DownloadResumeTest, ResumesExactlyTheUnfinishedEntries) {
    box_b.write(
        "downloads_queue.json",
        Json::array({entry("file", "a.txt", "pending"), entry("folder", "album", "downloading"),
                     entry("file", "done.txt", "completed"), entry("file", "failed.txt", "error")})
            .dump(2));
    auto b = start_client(box_b, desktop_b);
    ASSERT_TRUE(test::wait_for([&] {
        return queue_entry_b("a.txt")["status"] == "completed" &&
               queue_entry_b("album")["status"] == "completed";
    }));
    EXPECT_EQ(read_file(box_b / "downloads" / "a.txt"), "alpha");
    EXPECT_EQ(read_file(box_b / "downloads" / "album" / "deep" / "two.txt"), "22");
    EXPECT_FALSE(fs::exists(box_b / "downloads" / "done.txt"));
    EXPECT_FALSE(fs::exists(box_b / "downloads" / "failed.txt"));
    EXPECT_EQ(queue_entry_b("done.txt")["status"], "completed");
    EXPECT_EQ(queue_entry_b("failed.txt")["status"], "error");
    // Both resumed downloads show a row: the file's through its new history entry, the
    // folder's (which writes none) as the row of the download itself, under its start time.
    downloads::DownloadsView* tree = b->downloads_view();
    // Two rows for four entries also shows that the completed and the failed one get no row.
    ASSERT_TRUE(test::wait_for(
        [&] { return tree->row_count() == 2 && tree->text(1, 1) == QStringLiteral("Completed"); }));
    EXPECT_EQ(tree->text(0, 0).toStdString(), "a.txt");
    EXPECT_EQ(tree->text(0, 1).toStdString(), "Completed");
    EXPECT_EQ(tree->text(1, 0).toStdString(), "album");
    EXPECT_EQ(tree->text(1, 3).toStdString(), "2026-12-20 21:00:00");
}

TEST_F(DownloadResumeTest, RetryRestartsAFailedRow) {
    box_b.write("downloads_queue.json", Json::array({entry("file", "retry.txt", "error")}).dump(2));
    auto b = start_client(box_b, desktop_b);
    downloads::DownloadsView* tree = b->downloads_view();
    const std::string local = (box_b / "downloads" / "retry.txt").string();
    // An entry in error gets no row at the start, so the test adds one, tied to the queue entry by
    // name and local path.
    b->downloads_view()->add_download_row(
        b->download_store().queue_entry_holding("retry.txt", local),
        {"retry.txt", "Error: No response", "", "", QByteArray::fromStdString(local)});
    tree->select_row(0);
    tree->retry_download();
    ASSERT_TRUE(
        test::wait_for([&] { return queue_entry_b("retry.txt")["status"] == "completed"; }));
    EXPECT_EQ(read_file(box_b / "downloads" / "retry.txt"), "second time lucky");
    // One row at the end means that the retry left no second row beside the failed one.
    ASSERT_TRUE(test::wait_for(
        [&] { return tree->row_count() == 1 && tree->text(0, 1) == QStringLiteral("Completed"); }));
    ASSERT_TRUE(test::wait_for([&] { return !desktop_b->calls_of("info").empty(); }));
    EXPECT_EQ(desktop_b->calls_of("info")[0].text, "Successfully downloaded: retry.txt");
}

TEST_F(DownloadResumeTest, RemovedFolderRowIsNotResumedAtTheNextStart) {
    a->state().upload_speed_limit = 1;  // KB/s: the folder stays in flight
    // At 1 KB/s these 200,000 bytes need roughly 200 seconds, far longer than the steps up to the
    // removal.
    box_a.write("share/album/big.bin", std::string(200'000, 'x'));
    {
        auto b = start_client(box_b, desktop_b);
        desktop_b->chooser_answers.push_back((box_b / "downloads").string());
        SearchResult folder;
        folder.path = (box_a / "share" / "album").string();
        folder.type = "folder";
        folder.host = "127.0.0.1";
        folder.port = port_a;
        folder.nickname = "alice";
        b->download_engine().initiate_folder_download(folder);
        // Without this wait, the empty queue below could just mean that the entry had not been
        // written yet.
        ASSERT_TRUE(
            test::wait_for([&] { return queue_entry_b("album")["status"] == "downloading"; }));
        downloads::DownloadsView* tree = b->downloads_view();
        ASSERT_EQ(tree->row_count(), 1);
        tree->select_row(0);
        tree->remove_download_item();
        EXPECT_EQ(tree->row_count(), 0);
        // Read without polling: the removal has to be on disk when remove_download_item returns.
        EXPECT_EQ(read_file(box_b / "downloads_queue.json"), "[]");
        a.reset();  // the peer goes away; the folder's worker ends and finds no entry to change
        b->on_closing();
    }
    // Checked again once b is gone, to show that the ending worker did not write the entry back.
    EXPECT_EQ(read_file(box_b / "downloads_queue.json"), "[]");
    // Starting on the same box_b makes this a restart. The block above has already destroyed b, so
    // two clients never share the queue file.
    auto again = start_client(box_b, desktop_b);
    EXPECT_EQ(again->download_engine().running_transfers(), 0u);
    EXPECT_EQ(read_file(box_b / "downloads_queue.json"), "[]");
}

}  // namespace
}  // namespace zandrel
