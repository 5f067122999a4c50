// The Downloads view's transfer controls against a real peer file server: the progress bar
// behind the status text ("Downloading... 43.5%"), Pause keeping the partial file and Resume going
// on from it, Cancel asking and deleting, and the "Concurrent downloads" cap with its "Queued"
// rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTreeView>
#include <filesystem>

#include "base/app_log.h"
#include "downloads/download_commands.h"
#include "downloads/view/downloads_view.h"
#include "fixtures/download_parts.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "peer/peer_file_server.h"
#include "peer/view/uploads_view.h"
#include "rows/item_roles.h"
#include "ui/main_window.h"
#include "ui/notebook.h"
#include "ui/progress_cell_delegate.h"

namespace zandrel::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first five values match the order of the five texts that add_download_row takes, so
// "song.mp3", "Completed", "bob", "", "/y" land in columns 0 to 4. Size, speed, time left and done
// follow them as columns 5 to 8.
enum Column { file_c, status_c, peer_c, time_c, path_c, size_c, speed_c, left_c, done_c };

class DownloadsTransfersTest : public ::testing::Test, protected test::DownloadParts {
  protected:
    // Port 0 lets the system pick a free port. The wait is needed because download() copies
    // listening_port() into the record it hands to the engine, and that stays 0 until the server
    // is bound.
    void SetUp() override {
        log::configure((box / "p2p_client.log").string());
        fs::create_directories(box / "share");
        fs::create_directories(box / "downloads");
        state.client_port = 0;
        state.shared_folders.replace({(box / "share").string()});
        state.download_directory = (box / "downloads").string();
        server.start();
        ASSERT_TRUE(test::wait_for([&] { return server.listening_port() != 0; }));
        view.resize(1200, 300);
        // The width gives the bar test room: at 240 pixels a quarter of the cell is 60 pixels, so
        // samples at 23% and 27% fall on clearly different sides of the bar's end.
        tree().setColumnWidth(status_c, 240);
        view.show();
    }
    // The transfers stop before the server they read from, and the log closes last, so both can
    // still write to it while they stop.
    void TearDown() override {
        engine.stop();
        server.stop();
        log::close_file();
    }

    // A shared file of n bytes, downloaded into downloads/.
    std::string share(const std::string& name, std::size_t n, unsigned seed = 1) {
        box.write("share/" + name, test::random_bytes(n, seed));
        return (box / "share" / name).string();
    }
    // A shared file or folder, downloaded into downloads/.
    DownloadId download(const std::string& name) {
        // share() must have run first: the type and the size are read from the disk, and file_size
        // throws for a path that does not exist.
        const fs::path shared = box / "share" / name;
        SearchResult r;
        r.path = shared.string();
        r.type = fs::is_directory(shared) ? "folder" : "file";
        r.host = "127.0.0.1";
        r.port = server.listening_port();
        r.nickname = "alice";
        if (r.type == "folder") {
            // The answer has to be queued before the engine call that asks for it. A folder's
            // answer is the parent directory, to which the engine adds the folder's own name; a
            // file's answer further down is the full target path.
            desktop.chooser_answers.push_back((box / "downloads").string());
            engine.initiate_folder_download(r);
        } else {
            r.size = static_cast<std::int64_t>(fs::file_size(shared));
            desktop.chooser_answers.push_back((box / "downloads" / name).string());
            engine.download_file(r);
        }
        // The engine has appended its entry to the queue by the time the call returns, so the last
        // entry is the one just started.
        return store.queue_entries().back().id;
    }
    QTreeView& tree() const {
        return *view.findChild<QTreeView*>(QStringLiteral("downloads_tree"));
    }
    // The row that shows this file, as the view shows it, or -1.
    int row_named(const std::string& name) const {
        // The search stops at the first match from the top, so a test needs distinct names for the
        // rows it looks up.
        for (int i = 0; i < view.row_count(); ++i)
            if (view.text(i, file_c).toStdString() == name) return i;
        return -1;
    }
    std::string cell(const std::string& name, int column) const {
        const int row = row_named(name);
        // A row that has not appeared yet reads as an empty text instead of failing, which lets
        // wait_for poll for a row and its text in one condition.
        return row < 0 ? std::string() : view.text(row, column).toStdString();
    }
    QVariant progress(const std::string& name) const {
        // The number comes from the tree's own model, the same one the delegate paints from, not
        // from parsing the status text here.
        return tree().model()->index(row_named(name), status_c).data(item_roles::progress);
    }
    void select(const std::string& name) { view.select_row(row_named(name)); }
    std::string queue_status(DownloadId id) const {
        // The id must still be in the queue, because the result is dereferenced. The queue has its
        // own words: "paused", "pending" and "error" stand beside the view's "Paused", "Queued"
        // and "Cancelled".
        return text_member(store.queue_entry(id)->entry, "status");
    }
    std::string log_text() const {
        // Lines still held in the logger would be missing from the file without the flush.
        log::flush();
        return test::read_file(box / "p2p_client.log");
    }

    // Members are built in the order they are declared, and the view needs the commands, so the
    // commands come first.
    DownloadCommands commands{state, paths, desktop, store, engine};
    DownloadsView view{engine, store, commands};
    peer::PeerFileServer server{state};
};

TEST_F(DownloadsTransfersTest, TheBarFillsTheShareTheStatusTextNamesAndTheTextStays) {
    view.add_download_row(DownloadId{}, {"song.mp3", "Completed", "bob", "", "/y"});
    // The limit counts KB per second, so 1 MB would take about 64 seconds.
    state.upload_speed_limit = 16;  // slow, so the row stays mid-transfer
    share("big.bin", 1 << 20);
    const DownloadId id = download("big.bin");
    // The trailing space matters: the bare text "Downloading..." has no percentage yet, and the
    // wait is for one that does.
    ASSERT_TRUE(
        test::wait_for([&] { return cell("big.bin", status_c).starts_with("Downloading... "); }));
    // The transfer has to stand still first. While running it would write its own status over the
    // one set by hand below, and the bar's end could not be predicted.
    engine.pause_download(id);
    ASSERT_TRUE(test::wait_for([&] { return cell("big.bin", status_c) == "Paused"; }));
    EXPECT_FALSE(progress("big.bin").isValid());
    // A folder's text carries its count after the percentage; the bar reads the same share.
    view.update_download_status(id, QStringLiteral("Downloading... 25.0% (1/4)"));
    EXPECT_EQ(cell("big.bin", status_c), "Downloading... 25.0% (1/4)");
    EXPECT_DOUBLE_EQ(progress("big.bin").toDouble(), 0.25);

    // A selection highlight would change the colours that are sampled below.
    view.clear_selection();
    QApplication::processEvents();
    // visualRect answers in viewport coordinates, so the picture is taken of the viewport and not
    // of the whole tree, whose header would shift the rows.
    const QRect cell_rect =
        tree().visualRect(tree().model()->index(row_named("big.bin"), status_c));
    const QImage shot = tree().viewport()->grab().toImage();
    const int y = cell_rect.top() + 3;
    const QColor bar = ui::ProgressCellDelegate::bar_color;
    // With a 240 pixel cell the bar for 25.0% ends near pixel 60. The samples at 30 and 55 must
    // have the bar's colour, those at 64 and 180 must not.
    EXPECT_EQ(shot.pixelColor(cell_rect.left() + cell_rect.width() / 8, y), bar);
    EXPECT_EQ(shot.pixelColor(cell_rect.left() + cell_rect.width() * 23 / 100, y), bar);
    EXPECT_NE(shot.pixelColor(cell_rect.left() + cell_rect.width() * 27 / 100, y), bar);
    EXPECT_NE(shot.pixelColor(cell_rect.left() + cell_rect.width() * 3 / 4, y), bar);
    // A row without a percentage has no bar.
    EXPECT_FALSE(progress("song.mp3").isValid());
}

TEST_F(DownloadsTransfersTest, PauseKeepsThePartialFileAndResumeGoesOnFromIt) {
    const std::string original = share("big.bin", 2 << 20, 9);
    state.upload_speed_limit = 256;  // 8 s for the whole file
    const DownloadId id = download("big.bin");
    const fs::path local = box / "downloads" / "big.bin";
    EXPECT_TRUE(test::wait_for([&] { return cell("big.bin", size_c) == "2.0 MB"; }));
    // The existence test comes first because file_size throws on a missing file. Stopping just
    // past 300 KB of 2048 KB leaves nearly seven seconds at this speed for the checks that follow,
    // before the download could end.
    ASSERT_TRUE(test::wait_for(
        [&] { return fs::exists(local) && fs::file_size(local) > 300 * 1024; }, 20s));
    // Speed and time left from the rolling average once a few samples are in.
    ASSERT_TRUE(test::wait_for([&] { return !cell("big.bin", speed_c).empty(); }, 5s));
    EXPECT_TRUE(cell("big.bin", speed_c).ends_with("KB/s")) << cell("big.bin", speed_c);
    EXPECT_FALSE(cell("big.bin", left_c).empty());
    EXPECT_TRUE(cell("big.bin", done_c).ends_with("KB")) << cell("big.bin", done_c);

    select("big.bin");
    EXPECT_TRUE(commands.transfer_actions(id).pause);
    EXPECT_FALSE(commands.transfer_actions(id).resume);
    view.pause_download();
    ASSERT_TRUE(test::wait_for([&] { return cell("big.bin", status_c) == "Paused"; }));
    // The row's text and the saved queue entry are separate records of the pause, so both are
    // checked, as is the end of the running transfer.
    EXPECT_EQ(queue_status(id), "paused");
    EXPECT_FALSE(engine.is_running(id));
    EXPECT_TRUE(cell("big.bin", speed_c).empty());
    // The size depends on when the pause struck, so it is only bounded: something was kept, but
    // less than the full 2 MB.
    const auto kept = fs::file_size(local);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 2u << 20);
    // A pause does not end the download, so no history entry may appear.
    EXPECT_TRUE(store.download_history().empty());

    // A restart leaves the paused entry alone, but lists it.
    {
        // This second store reads the same files on disk, so the entry it finds proves that the
        // pause was saved and not just held in memory. The block destroys the second engine and
        // store before the first engine resumes the download.
        DownloadStore again{(box / "downloads_queue.json").string(),
                            (box / "download_history.json").string()};
        again.load_download_queue();
        DownloadEngine restarted{state, paths, desktop, again, [] {}};
        restarted.resume_downloads();
        EXPECT_EQ(restarted.running_transfers(), 0u);
        const auto rows = restarted.session_downloads();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].row.status, "Paused");
    }

    state.upload_speed_limit = 0;
    select("big.bin");
    EXPECT_TRUE(commands.transfer_actions(id).resume);
    view.resume_download();
    ASSERT_TRUE(test::wait_for([&] { return cell("big.bin", status_c) == "Completed"; }, 20s));
    // Equal bytes show that the second part joined the first without a gap or an overlap, which a
    // comparison of sizes would not.
    EXPECT_EQ(test::read_file(local), test::read_file(original));
    // The offset itself is left out of the search because it varies with the moment of the pause;
    // the words "from byte" show that the server was asked for a remainder.
    EXPECT_NE(log_text().find("Sent file " + original + " (2097152 bytes) from byte "),
              std::string::npos);
    EXPECT_EQ(cell("big.bin", done_c), "2.0 MB");
    EXPECT_TRUE(cell("big.bin", speed_c).empty());
}

// A folder's row fills Size, Speed, Time left and Done from the bytes taken, while its status
// text keeps its count of files ("Downloading... 50.0% (2/4)").
TEST_F(DownloadsTransfersTest, AFolderRowShowsSpeedDoneAndTimeLeftBesideItsFileCount) {
    // The loop number is the seed, so the tracks differ in content. Four files of 320 KB make 1280
    // KB, which is the "1.25 MB" expected in the Size column.
    for (int i = 0; i < 4; ++i)
        share("album/track" + std::to_string(i) + ".flac", 320 * 1024, static_cast<unsigned>(i));
    state.upload_speed_limit = 256;  // 5 s for the whole folder
    download("album");

    ASSERT_TRUE(test::wait_for(
        [&] { return !cell("album", speed_c).empty() && !cell("album", left_c).empty(); }, 10s));
    EXPECT_EQ(cell("album", size_c), "1.25 MB");
    const std::string done = cell("album", done_c);
    // The unit depends on when the poll succeeded: the count passes from KB to MB at 1024 of the
    // 1280 KB.
    EXPECT_TRUE(done.ends_with("KB") || done.ends_with("MB")) << done;
    EXPECT_TRUE(cell("album", speed_c).ends_with("KB/s")) << cell("album", speed_c);
    const std::string status = cell("album", status_c);
    // The text may still be bare or may already carry its count, so both forms are accepted; what
    // matters is that the byte figures did not displace the count.
    EXPECT_TRUE(status == "Downloading..." ||
                (status.starts_with("Downloading... ") && status.ends_with("/4)")))
        << status;

    state.upload_speed_limit = 0;
    ASSERT_TRUE(test::wait_for([&] { return cell("album", status_c) == "Completed"; }, 20s));
    EXPECT_EQ(cell("album", done_c), "1.25 MB");
    EXPECT_TRUE(cell("album", speed_c).empty());
    EXPECT_TRUE(cell("album", left_c).empty());
    EXPECT_EQ(test::read_file(box / "downloads" / "album" / "track3.flac"),
              test::read_file(box / "share" / "album" / "track3.flac"));
}

TEST_F(DownloadsTransfersTest, CancelAsksThenDeletesThePartialFileAndRecordsIt) {
    share("big.bin", 2 << 20);
    state.upload_speed_limit = 128;
    const DownloadId id = download("big.bin");
    const fs::path local = box / "downloads" / "big.bin";
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(local) && fs::file_size(local) > 0; }));

    // The fake desktop hands these out in order: the first cancel is declined and must leave the
    // transfer running, the second is confirmed.
    desktop.yes_no_answers = {false, true};
    select("big.bin");
    view.cancel_download();
    ASSERT_EQ(desktop.calls_of("yes_no").size(), 1u);
    EXPECT_EQ(desktop.calls_of("yes_no")[0].title, "Cancel Download");
    EXPECT_TRUE(engine.is_running(id));

    view.cancel_download();
    // The history entry is waited for, and the file is then checked without a wait, so the partial
    // file has to be deleted before the entry is added.
    ASSERT_TRUE(test::wait_for([&] { return store.download_history().size() == 1; }));
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(store.download_history()[0]["status"], "Cancelled");
    // The entry records the full 2097152 bytes of the file, not the part that had arrived.
    EXPECT_EQ(store.download_history()[0]["file_size"], 2 << 20);
    // The queue has no status of its own for a cancel: the entry ends as "error" and its error
    // text tells it apart from a failure.
    EXPECT_EQ(queue_status(id), "error");
    EXPECT_EQ(store.queue_entry(id)->entry["error"], "Cancelled");
    ASSERT_TRUE(test::wait_for([&] { return cell("big.bin", status_c) == "Cancelled"; }));
    // The transfer's thread gives up its slot just after it has recorded the cancel.
    EXPECT_TRUE(test::wait_for([&] { return !commands.transfer_actions(id).cancel; }));
}

TEST_F(DownloadsTransfersTest, CancellingAFolderDeletesWhatItWroteAndKeepsWhatWasThere) {
    state.upload_speed_limit = 16;  // slow, so the folder stays mid-transfer
    for (const char* name : {"album/a.bin", "album/disc2/b.bin", "album/disc2/c.bin"})
        share(name, 256 * 1024);
    const fs::path local = box / "downloads" / "album";
    box.write("downloads/album/notes.txt", "mine");  // there before the download
    const DownloadId id = download("album");
    // At 16 KB per second a.bin alone takes about 16 seconds, so the cancel comes while files are
    // still outstanding.
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(local / "a.bin"); }));

    desktop.yes_no_answers = {true};
    select("album");
    view.cancel_download();
    ASSERT_EQ(desktop.calls_of("yes_no").size(), 1u);
    EXPECT_TRUE(desktop.calls_of("yes_no")[0].text.ends_with("What arrived of it is deleted."));
    ASSERT_TRUE(test::wait_for([&] { return cell("album", status_c) == "Cancelled"; }));
    EXPECT_EQ(queue_status(id), "error");
    // The subfolder itself must go along with its files, while album stays because it still holds
    // the user's notes.txt.
    EXPECT_FALSE(fs::exists(local / "a.bin"));
    EXPECT_FALSE(fs::exists(local / "disc2"));
    EXPECT_EQ(test::read_file(local / "notes.txt"), "mine");
}

TEST_F(DownloadsTransfersTest, AtMostTheCapRunAndTheOthersWaitAsQueued) {
    state.concurrent_downloads = 2;
    // At 64 KB per second a 256 KB file needs at least four seconds, so the first two keep their
    // slots while the other three are checked.
    state.upload_speed_limit = 64;
    std::vector<DownloadId> ids;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        share(name, 256 * 1024, static_cast<unsigned>(i));
        ids.push_back(download(name));
    }
    EXPECT_LE(engine.running_transfers(), 2u);
    // The count starts at 2 because f0 and f1, started first, hold the two slots.
    for (int i = 2; i < 5; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        EXPECT_TRUE(test::wait_for([&] { return cell(name, status_c) == "Queued"; })) << name;
        EXPECT_EQ(queue_status(ids[static_cast<std::size_t>(i)]), "pending");
    }
    // A queued download can be paused before it starts, and leaves the line.
    engine.pause_download(ids[4]);
    EXPECT_EQ(queue_status(ids[4]), "paused");

    state.upload_speed_limit = 0;
    std::size_t most_running = 0;
    ASSERT_TRUE(test::wait_for(
        [&] {
            // The peak is sampled at each poll while slots are handed from finished downloads to
            // queued ones, which is when the cap could be overstepped. The loop leaves out f4,
            // which is paused and would keep the wait from ending.
            most_running = std::max(most_running, engine.running_transfers());
            for (int i = 0; i < 4; ++i)
                if (cell("f" + std::to_string(i) + ".bin", status_c) != "Completed") return false;
            return true;
        },
        30s));
    EXPECT_LE(most_running, 2u);
    EXPECT_EQ(cell("f4.bin", status_c), "Paused");
    // The download was paused before its turn came, so not even an empty file may exist.
    EXPECT_FALSE(fs::exists(box / "downloads" / "f4.bin"));
}

// The Downloads tab of the window mid-transfer, and the serving side's Uploads tab: bars,
// speeds and times left. With ZANDREL_SCREENSHOT_DIR set (scripts/screenshots) the pictures
// are kept there.
TEST(DownloadsTabPicture, MidTransferShowsBarsSpeedAndTimeLeft) {
    // This test has no fixture, so it builds the parts itself. Locals are destroyed in reverse
    // order, which is why the upload list is declared before the server that holds a pointer to
    // it.
    test::Sandbox box;
    log::configure((box / "p2p_client.log").string());
    ClientState state;
    state.peer_id = "3f9c2a71";
    state.nickname = "alice";
    state.client_port = 0;
    state.shared_folders.replace({(box / "share").string()});
    state.download_directory = (box / "downloads").string();
    // At 384 KB per second even the smallest file, 6 MB, takes 16 seconds, which leaves time for
    // both pictures.
    state.upload_speed_limit = 384;
    peer::UploadList uploads;
    peer::PeerFileServer server(state);
    server.set_upload_observer(&uploads);
    server.start();
    ASSERT_TRUE(test::wait_for([&] { return server.listening_port() != 0; }));

    ClientPaths paths(box.str());
    test::FakeDesktop desktop;
    DownloadStore store((box / "downloads_queue.json").string(),
                        (box / "download_history.json").string());
    box.write("download_history.json", R"([
  {"file_name": "overture.flac", "file_size": 40318976, "status": "Completed",
   "download_path": "downloads/overture.flac", "timestamp": "2026-12-20T21:40:12",
   "peer_info": {}}
])");
    store.load_download_history();
    DownloadEngine engine(state, paths, desktop, store, [] {});
    DownloadCommands commands(state, paths, desktop, store, engine);
    auto* notebook = new ui::Notebook;
    MainWindow window(state, *notebook);
    notebook->addTab(new peer::UploadsView(uploads), QStringLiteral("Uploads"));
    auto* view = new DownloadsView(engine, store, commands);
    window.set_downloads_view(view);
    view->update_download_history_display();
    // Index 1 is the Downloads tab and index 2, used further down, the Uploads tab, although
    // Uploads was added first.
    notebook->setCurrentIndex(1);
    window.resize(1280, 480);
    window.show();

    const std::vector<std::pair<std::string, std::size_t>> files{
        {"lecture-03.mkv", 12u << 20}, {"sources.tar.gz", 6u << 20}, {"photos.zip", 9u << 20}};
    for (const auto& [name, size] : files) {
        box.write("share/" + name, test::random_bytes(size, 3));
        SearchResult r;
        r.path = (box / "share" / name).string();
        r.size = static_cast<std::int64_t>(size);
        r.type = "file";
        r.host = "127.0.0.1";
        r.port = server.listening_port();
        r.nickname = "bob";
        desktop.chooser_answers.push_back((box / "downloads" / name).string());
        engine.download_file(r);
    }
    auto* tree = view->findChild<QTreeView*>(QStringLiteral("downloads_tree"));
    // Narrower File and Path columns, as a user would set them, so all columns show.
    tree->setColumnWidth(file_c, 130);
    tree->setColumnWidth(path_c, 150);
    tree->setColumnWidth(peer_c, 60);
    auto all_moving = [&] {
        int moving = 0;
        // The finished history row has neither speed nor time left, so the target is the three
        // started files and not the four rows. The three must run at the same time, so the default
        // cap has to allow that.
        for (int i = 0; i < view->row_count(); ++i)
            if (!view->text(i, speed_c).isEmpty() && !view->text(i, left_c).isEmpty()) ++moving;
        return moving == static_cast<int>(files.size());
    };
    ASSERT_TRUE(test::wait_for(all_moving, 20s));
    EXPECT_EQ(view->row_count(), 4);
    QApplication::processEvents();
    const QImage downloads = window.grab().toImage();
    if (const char* dir = std::getenv("ZANDREL_SCREENSHOT_DIR"))
        downloads.save(QString::fromUtf8(dir) + QStringLiteral("/downloads_tab.png"));
    notebook->setCurrentIndex(2);
    ASSERT_TRUE(test::wait_for([&] { return uploads.rows().size() == files.size(); }));
    // The result is ignored on purpose: a speed makes a better picture, but its absence after
    // three seconds is no failure. front() is valid because the row count was asserted just
    // before.
    test::wait_for([&] { return uploads.rows().front().bytes_per_second.has_value(); }, 3s);
    QApplication::processEvents();
    if (const char* dir = std::getenv("ZANDREL_SCREENSHOT_DIR"))
        window.grab().save(QString::fromUtf8(dir) + QStringLiteral("/uploads_tab.png"));
    engine.stop();
    server.stop();
    log::close_file();
}

}  // namespace
}  // namespace zandrel::downloads
