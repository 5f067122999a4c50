// The Downloads view: rows of started downloads and of the history, status texts, and the
// commands on the selected row, with a scripted desktop.
#include "downloads/view/downloads_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <filesystem>

#include "base/app_log.h"
#include "fixtures/download_parts.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "fixtures/scripted_peer.h"
#include "fixtures/wait_for.h"
#include "wire/message.h"

namespace zandrel::downloads {
namespace {

namespace fs = std::filesystem;
using test::framed_reply;
using test::read_file;

// The engine and store come from DownloadParts, the dialogs from a scripted desktop and the bytes
// from a scripted peer. A download asks the desktop for a target, adds a queue entry and a row,
// and then talks to the peer in the background; its end changes the history, which makes the view
// refill its rows. Tests therefore check the first steps directly and wait for the later ones.
class DownloadsViewTest : public ::testing::Test, protected test::DownloadParts {
  protected:
    void SetUp() override {
        log::configure((box / "p2p_client.log").string());
        state.download_directory = (box / "downloads").string();
        // The folder has to exist because the commands that open it check for that first.
        fs::create_directories(state.download_directory);
    }
    void TearDown() override {
        // The engine stops while the log is still open, so that transfers still under way can
        // write their last lines.
        engine.stop();
        log::close_file();
    }

    using Row = std::vector<std::string>;
    // The five texts of every row's record, as the view shows them.
    std::vector<Row> rows() const {
        // Reading stops at record_column_count, so a row compares directly with a list of five
        // texts. The columns after that, such as speed, change with timing.
        std::vector<Row> out;
        for (int i = 0; i < view.row_count(); ++i) {
            Row values;
            for (int c = 0; c < DownloadRowsModel::record_column_count; ++c)
                values.push_back(view.text(i, c).toStdString());
            out.push_back(values);
        }
        return out;
    }
    int row_count() const { return view.row_count(); }
    // This empties the model alone: the store keeps its queue and history, so a later refill can
    // bring rows back.
    void clear_rows() { view.model().removeRows(0, view.model().rowCount()); }
    // A row as the view would hold it, for the download id (none: a row of no download).
    void add_row(const std::string& file, const std::string& status, const std::string& path,
                 DownloadId id = {}) {
        // The texts are passed as raw bytes, so a name that is not UTF-8 would survive. A new row
        // goes on top, which makes the row added last number 0.
        view.add_download_row(
            id, {QByteArray::fromStdString(file), QByteArray::fromStdString(status), "", "",
                 QByteArray::fromStdString(path)});
    }
    void select_row(int index) { view.select_row(index); }
    std::string log_text() const {
        log::flush();
        return read_file(box / "p2p_client.log");
    }
    SearchResult record(const std::string& name, const std::string& type = "file") const {
        // The size of 3 matches the body "abc" that the scripted peer sends. The port is read at
        // the time of the call, from a peer that is already listening.
        SearchResult r;
        r.path = "/share/" + name;
        r.size = 3;
        r.relative_path = name;
        r.type = type;
        r.host = "127.0.0.1";
        r.port = peer.port();
        r.nickname = "alice";
        return r;
    }

    // The view is built from the commands, so they must be declared before it.
    DownloadCommands commands{state, paths, desktop, store, engine};
    DownloadsView view{engine, store, commands};
    // The reply is a framed header followed by the body, with no delay between the pieces. Tests
    // that need a download caught in the middle replace it with set_reply, which sends the body
    // byte by byte with pauses.
    test::ScriptedPeer peer{
        {{test::framed_reply(R"({"type": "file", "size": 3, "name": "a"})"), "abc"}, {}}};
};

TEST_F(DownloadsViewTest, RefillKeepsThisSessionsDownloadsAmongTheHistoryNewestFirst) {
    // The peer sends the body slowly, so the download is still running at the refill.
    peer.set_reply({{framed_reply(R"({"type": "file", "size": 3, "name": "a"})"), "a", "b", "c"},
                    std::chrono::milliseconds(400)});
    desktop.chooser_answers.push_back((box / "downloads" / "running.txt").string());
    engine.download_file(record("a.txt"));
    add_row("by-hand.txt", "Starting...", "/h");  // a row of no download: a refill drops it
    box.write("download_history.json", R"([
  {"file_name": "new.txt", "file_size": 1, "status": "Completed", "download_path": "/d/new.txt",
   "timestamp": "2026-12-20T21:07:05.250000", "peer_info": {}},
  {"file_name": "old.txt", "file_size": 2, "status": "Failed", "download_path": "/d/old.txt",
   "timestamp": "last week", "peer": "carol"}
])");
    // Loading the history triggers the refill. The result is three rows: the running download and
    // the two history entries, without the row added by hand.
    store.load_download_history();
    ASSERT_TRUE(test::wait_for([&] { return row_count() == 3; }));
    EXPECT_EQ(rows()[0][0], "running.txt");
    EXPECT_EQ(rows()[0][2], "alice");
    // A timestamp that can be parsed loses its "T" and its fraction of a second; one that cannot,
    // like "last week" below, is shown as it stands. The peer's name is blank here because
    // peer_info is empty, while the older form of entry names it under "peer".
    EXPECT_EQ(rows()[1], (Row{"new.txt", "Completed", "", "2026-12-20 21:07:05", "/d/new.txt"}));
    EXPECT_EQ(rows()[2], (Row{"old.txt", "Failed", "carol", "last week", "/d/old.txt"}));

    // When it ends, its history entry takes the row's place: one row, still at the top.
    ASSERT_TRUE(test::wait_for([&] { return rows()[0][1] == "Completed"; }));
    ASSERT_TRUE(test::wait_for([&] { return store.download_history().size() == 3; }));
    // The refill that follows the new history entry may still be pending, and counting before it
    // has run could miss a duplicate.
    QCoreApplication::processEvents();
    // Four rows here would mean that the finished download was listed twice, once from the session
    // and once from the history.
    ASSERT_EQ(row_count(), 3);
    EXPECT_EQ(rows()[0][0], "running.txt");
    EXPECT_EQ(rows()[1][0], "new.txt");
}

TEST_F(DownloadsViewTest, TwoDownloadsOfOneNameEachTakeTheirOwnTexts) {
    // The peer serves one connection at a time, slowly: one download is mid-body while the
    // other waits for its header.
    peer.set_reply({{framed_reply(R"({"type": "file", "size": 3, "name": "a"})"), "a", "b", "c"},
                    std::chrono::milliseconds(700)});
    // The folders differ but the file name does not, so a status update that looked up its row by
    // name would reach the wrong one.
    const std::string first = (box / "one" / "same.txt").string();
    const std::string second = (box / "two" / "same.txt").string();
    // Chooser answers are used in the order they were added, so the first download goes to "one"
    // and the second to "two".
    desktop.chooser_answers.push_back(first);
    desktop.chooser_answers.push_back(second);
    engine.download_file(record("a.txt"));
    engine.download_file(record("a.txt"));
    ASSERT_EQ(row_count(), 2);
    EXPECT_EQ(rows()[0][4], second);  // the newer at the top
    // Which connection the peer serves first is not fixed, so either row may be the one with a
    // percentage. The other must show the bare text, since it has no header and so no share to
    // report.
    ASSERT_TRUE(test::wait_for([&] {
        const auto r = rows();
        return (r[0][1].starts_with("Downloading... ") && r[1][1] == "Downloading...") ||
               (r[1][1].starts_with("Downloading... ") && r[0][1] == "Downloading...");
    }));
    ASSERT_TRUE(test::wait_for([&] {
        return row_count() == 2 && rows()[0][1] == "Completed" && rows()[1][1] == "Completed";
    }));
    EXPECT_EQ(read_file(first), "abc");
    EXPECT_EQ(read_file(second), "abc");
}

TEST_F(DownloadsViewTest, DownloadingAFileAsksWhereAddsARowAndCompletes) {
    // The folder "elsewhere" does not exist yet, so the download has to create it as well.
    const std::string chosen = (box / "elsewhere" / "mine.txt").string();
    desktop.chooser_answers.push_back(chosen);
    engine.download_file(record("a.txt"));

    const auto asked = desktop.calls_of("save_file");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Save File As");
    // The fake desktop records the starting folder and the proposed name joined by a bar.
    EXPECT_EQ(asked[0].text, (box / "downloads").string() + "|a.txt");
    // The folder the user chose becomes the new download directory, and the settings are saved
    // once for it.
    EXPECT_EQ(state.download_directory, (box / "elsewhere").string());
    EXPECT_EQ(settings_saves, 1);
    ASSERT_EQ(row_count(), 1);
    EXPECT_EQ(rows()[0][0], "mine.txt");
    EXPECT_EQ(rows()[0][2], "alice");
    EXPECT_EQ(rows()[0][4], chosen);

    const Json entry = store.download_queue().at(0);
    EXPECT_EQ(entry["file_name"], "mine.txt");
    // The id is built from the peer's name for the file, a.txt, while file_name follows the name
    // the user chose.
    EXPECT_TRUE(entry["file_id"].get<std::string>().starts_with("a.txt_"));
    EXPECT_EQ(entry["local_path"], chosen);

    // The history refill replaces the row with the history's, which shows the same texts.
    ASSERT_TRUE(test::wait_for([&] { return !desktop.calls_of("info").empty(); }));
    ASSERT_TRUE(test::wait_for([&] { return rows().size() == 1 && rows()[0][1] == "Completed"; }));
    EXPECT_EQ(read_file(chosen), "abc");
    EXPECT_EQ(desktop.calls_of("info")[0].text, "Successfully downloaded: mine.txt");
    EXPECT_EQ(rows()[0][0], "mine.txt");
    EXPECT_EQ(rows()[0][4], chosen);
}

TEST_F(DownloadsViewTest, WindowsPeersPathsAreNamedByTheirLastComponent) {
    SearchResult song = record("x");
    song.path = "C:\\Users\\bob\\share\\song.mp3";
    // No chooser answer is queued, so this counts as cancelled. The proposed name is still
    // recorded, and the queue stays empty, which leaves the album below as entry 0.
    engine.download_file(song);
    EXPECT_EQ(desktop.calls_of("save_file").at(0).text, (box / "downloads").string() + "|song.mp3");

    SearchResult album = record("x", "folder");
    // Where the backslash is not a path separator, std::filesystem would take this whole string as
    // one name, so the last part has to be split off with Windows paths in mind.
    album.path = "C:\\Users\\bob\\share\\album";
    desktop.chooser_answers.push_back((box / "chosen").string());
    engine.initiate_folder_download(album);
    ASSERT_EQ(row_count(), 1);
    EXPECT_EQ(rows()[0][0], "album");
    // The chooser names the parent folder; the album's own name is added to it.
    EXPECT_EQ(rows()[0][4], (box / "chosen" / "album").string());
    const Json entry = store.download_queue().at(0);
    EXPECT_EQ(entry["folder_name"], "album");
    EXPECT_TRUE(entry["file_id"].get<std::string>().starts_with("album_"));
    // The remote path must stay exactly as the peer gave it, since that is how the peer finds the
    // folder.
    EXPECT_EQ(entry["remote_path"], album.path);
}

// The Save File As box proposes a name that is not UTF-8 with U+FFFD and gives back only text.
// Kept as proposed, the file is saved under the peer's own bytes, as a folder download would
// save it; a name the user typed, or bytes already taken by a file, stay as chosen.
TEST_F(DownloadsViewTest, AProposedNameThatIsNotUtf8KeepsThePeersBytes) {
    // The byte 0xED opens a three-byte UTF-8 sequence, but "n" cannot continue one, so it is shown
    // as a single U+FFFD.
    const std::string raw = "Mart\xednez.mp3";
    const std::string shown = "Mart\uFFFDnez.mp3";
    const fs::path taken = box / "taken";
    // This file already has the raw name, so the last case must not save over it.
    box.write("taken/" + raw, "mine");
    struct Case {
        const char* what;
        // "answer" is what the chooser returns and "saved" is the path the queue entry must then
        // hold.
        fs::path answer, saved;
    };
    const std::vector<Case> cases = {
        {"kept as proposed", box / "downloads" / shown, box / "downloads" / raw},
        {"typed by the user", box / "downloads" / "renamed.mp3", box / "downloads" / "renamed.mp3"},
        {"bytes already taken", taken / shown, taken / shown},
    };
    // One index serves the cases, the recorded dialogs and the queue entries, because a case adds
    // exactly one of each.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        desktop.chooser_answers.push_back(cases[i].answer.string());
        engine.download_file(record(raw));
        // The proposal starts in "downloads" in all three cases. That depends on their order: the
        // first two answers stay in that folder, and the last one moves the download directory to
        // "taken" only after its dialog has been recorded.
        EXPECT_EQ(desktop.calls_of("save_file").at(i).text,
                  (box / "downloads").string() + "|" + shown);
        const Json entry = store.download_queue().at(i);
        EXPECT_EQ(entry["local_path"], cases[i].saved.string());
        EXPECT_EQ(entry["file_name"], cases[i].saved.filename().string());
        // Whatever the local name becomes, the request still has to carry the peer's own bytes.
        EXPECT_EQ(entry["remote_path"], "/share/" + raw);
    }
    EXPECT_EQ(read_file(taken / raw), "mine");
}

TEST_F(DownloadsViewTest, CancellingTheChooserChangesNothing) {
    // With no answer queued, the scripted chooser returns nothing, as if the user had closed it.
    engine.download_file(record("a.txt"));
    engine.initiate_folder_download(record("f", "folder"));
    EXPECT_EQ(desktop.calls_of("directory").at(0).title, "Select Destination for Folder");
    EXPECT_EQ(row_count(), 0);
    EXPECT_TRUE(store.download_queue().empty());
    EXPECT_EQ(settings_saves, 0);
    EXPECT_EQ(state.download_directory, (box / "downloads").string());
    // Not even an empty queue file may be written, so a cancelled chooser leaves no trace on disk.
    EXPECT_FALSE(fs::exists(box / "downloads_queue.json"));
}

TEST_F(DownloadsViewTest, RecordWithoutHostOrPortIsHandled) {
    SearchResult no_host = record("a.txt");
    // A missing host cannot be made up for, so it is refused with an error. A missing port, below,
    // is replaced.
    no_host.host.clear();
    engine.download_file(no_host);
    EXPECT_EQ(desktop.calls_of("error").at(0).title, "Download Error");
    EXPECT_EQ(desktop.calls_of("error").at(0).text, "Invalid peer information");

    SearchResult no_port = record("f", "folder");
    no_port.port = 0;
    no_port.nickname.clear();
    desktop.chooser_answers.push_back((box / "chosen").string());
    engine.initiate_folder_download(no_port);
    // The port 0 becomes 9000 in the saved entry. This is entry 0, which also shows that the
    // refused file before it was not queued.
    EXPECT_EQ(store.download_queue().at(0)["peer_port"], 9000);
    EXPECT_EQ(store.download_queue().at(0)["local_path"], (box / "chosen" / "f").string());
    EXPECT_EQ(state.download_directory, (box / "chosen").string());
    // An empty nickname shows as "Unknown" in the peer column.
    EXPECT_EQ(rows().at(0)[2], "Unknown");
}

TEST_F(DownloadsViewTest, ResultMenuCommandsCheckSelectionAndKind) {
    // The fields are whether something is selected, the item's id, its record if one was found,
    // and the known keys as text for the log. Default values mean that nothing is selected.
    engine.download_selected_file({});
    engine.download_selected_folder({false, "", std::nullopt, ""});
    engine.download_selected_file({true, "7", std::nullopt, "[1, 2]"});
    engine.download_selected_folder({true, "7", record("a.txt"), "[7]"});
    engine.download_selected_file({true, "8", record("f", "folder"), "[8]"});
    const auto calls = desktop.calls();
    // Five calls in total means one message for each command, and no chooser opened on the way.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].text, "Please select a file to download");
    EXPECT_EQ(calls[1].text, "Please select a folder to download");
    EXPECT_EQ(calls[2].kind, "error");
    EXPECT_EQ(calls[2].text, "Could not retrieve file information");
    EXPECT_EQ(calls[3].text, "This is a file. Use 'Download File' instead.");
    EXPECT_EQ(calls[4].title, "Info");
    EXPECT_EQ(calls[4].text,
              "This is a folder. Use 'Download Folder' instead or double-click to download the "
              "folder.");
    const std::string logged = log_text();
    // The user sees just a short error; the id and the keys that explain it go to the log.
    EXPECT_NE(logged.find("ERROR - No file data found for item ID: 7"), std::string::npos);
    EXPECT_NE(logged.find("ERROR - Available data store keys: [1, 2]"), std::string::npos);
}

TEST_F(DownloadsViewTest, DoubleClickOpensOnlyCompletedDownloadsThatExist) {
    const std::string present = box.write("downloads/here.txt", "x").string();
    struct Case {
        std::string status;
        std::string path;
        bool open_works;
        std::string kind, title, text;
    };
    const Case cases[] = {
        {"Failed", present, true, "warning", "Cannot Open", "Can only open completed downloads."},
        {"Downloading... 5.0%", present, true, "warning", "Cannot Open",
         "Can only open completed downloads."},
        {"Completed", "/nowhere/gone.txt", true, "error", "File Not Found",
         "The downloaded file no longer exists:\n/nowhere/gone.txt"},
        {"COMPLETED", present, true, "open_path", "", present},
        {"Completed", present, false, "error", "Error", "Could not open file:\n"},
    };
    // The status is tested before the file: a "Failed" row is refused although its file exists.
    // "COMPLETED" shows that letter case does not count, and the last case has the desktop itself
    // fail to open the file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Without this the row of the case before would remain below the new one.
        clear_rows();
        add_row("here.txt", c.status, c.path);
        select_row(0);
        desktop.open_path_result = c.open_works;
        // Calls pile up over the cases, so the count taken here proves that back() belongs to this
        // one.
        const auto before = desktop.calls().size();
        view.on_download_double_click();
        const auto calls = desktop.calls();
        ASSERT_GT(calls.size(), before);
        EXPECT_EQ(calls.back().kind, c.kind);
        EXPECT_EQ(calls.back().title, c.title);
        EXPECT_EQ(calls.back().text, c.text);
    }
    EXPECT_NE(log_text().find("INFO - Opened downloaded file: " + present), std::string::npos);
}

TEST_F(DownloadsViewTest, RemoveFromListDropsQueueAndHistoryEntries) {
    // The two queue entries differ in name and path, and the two history entries share the name
    // "f" but not the path. A removal that matched by name would take both history entries.
    store.append_to_download_queue(
        make_queue_entry({"f_1", "folder", "f", "/share/f", "/dl/f", "127.0.0.1", 1, "t", 0}));
    store.append_to_download_queue(
        make_queue_entry({"g_1", "file", "g", "/share/g", "/dl/g", "127.0.0.1", 1, "t", 0}));
    store.add_to_download_history("f", 1, "Completed", "/dl/f");
    store.add_to_download_history("f", 1, "Completed", "/other/f");
    // The history is shown newest first, so /dl/f, added before /other/f, is row 1. The queue
    // entries do not add rows here.
    ASSERT_TRUE(test::wait_for([&] { return row_count() == 2; }));
    select_row(1);  // the older entry, /dl/f
    view.remove_download_item();
    EXPECT_EQ(row_count(), 1);
    EXPECT_EQ(rows()[0][4], "/other/f");
    // Both files are read back from the disk, which shows that the removal was saved and not just
    // applied in memory.
    const auto queue = Json::parse(read_file(box / "downloads_queue.json"));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]["file_id"], "g_1");
    const auto history = Json::parse(read_file(box / "download_history.json"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["download_path"], "/other/f");

    view.clear_selection();
    view.remove_download_item();  // nothing selected: nothing happens
    EXPECT_EQ(row_count(), 1);
}

// With several rows selected, the commands act on the row the user selected first.
TEST_F(DownloadsViewTest, CommandsTakeTheRowSelectedFirst) {
    store.add_to_download_history("f", 1, "Completed", "/dl/f");
    store.add_to_download_history("f", 1, "Completed", "/other/f");
    ASSERT_TRUE(test::wait_for([&] { return row_count() == 2; }));
    select_row(1);  // the older entry, /dl/f, then the newer one above it
    auto& tree = *view.findChild<QTreeView*>();
    // The Select flag adds to the selection instead of replacing it, so both rows are now
    // selected, the lower one first.
    tree.selectionModel()->select(tree.model()->index(0, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.remove_download_item();
    ASSERT_EQ(row_count(), 1);
    // The newer row is still there although it stands higher, so the order of selection decided
    // and not the position.
    EXPECT_EQ(rows()[0][4], "/other/f");
}

// A name that is not UTF-8 shows with U+FFFD, and the row's commands still reach what its
// record names: the file, its folder, and its history entry.
TEST_F(DownloadsViewTest, RowsOfNamesThatAreNotUtf8ReachTheFileTheirRecordNames) {
    const std::string raw = "caf\xe9 \x80.bin";  // Latin-1, and a lone continuation byte
    const fs::path folder = box / "downloads" / "album \xe9";
    const fs::path file = box.write("downloads/album \xe9/" + raw, "x");
    store.add_to_download_history(raw, 1, "Completed", file.string());
    ASSERT_TRUE(test::wait_for([&] { return row_count() == 1; }));
    // Each of the two invalid bytes becomes one U+FFFD. The shown text cannot be turned back into
    // the real name, so the commands have to take the path from the record.
    EXPECT_EQ(rows()[0][0], "caf\uFFFD \uFFFD.bin");
    select_row(0);
    view.on_download_double_click();
    view.open_downloaded_file();
    view.open_download_folder_item();
    std::vector<std::string> opened;
    for (const auto& call : desktop.calls_of("open_path")) opened.push_back(call.text);
    // The paths must come back with their original bytes: the file twice, for the double click and
    // for Open File, and then its folder.
    EXPECT_EQ(opened, (std::vector<std::string>{file.string(), file.string(), folder.string()}));
    EXPECT_TRUE(desktop.calls_of("error").empty());
    EXPECT_TRUE(desktop.calls_of("warning").empty());

    view.remove_download_item();
    EXPECT_EQ(row_count(), 0);
    EXPECT_TRUE(store.download_history().empty());
    // The saved history must be an empty list, so the entry was found by its raw bytes and removed
    // from the file as well.
    EXPECT_EQ(wire::parse(read_file(box / "download_history.json")), Json::array());
}

TEST_F(DownloadsViewTest, RetryRunsEveryRowThatEndedUnfinishedAndSaysWhyItCannotOtherwise) {
    const std::string local = (box / "downloads" / "a.txt").string();
    // The three retries below share this one queue entry. Its local path is the one the rows show,
    // and the size 3 matches the peer's reply.
    const DownloadId id = store.append_to_download_queue(make_queue_entry(
        {"a.txt_1", "file", "a.txt", "/share/a.txt", local, "127.0.0.1", peer.port(), "t", 3}));
    struct Case {
        std::string status;
        DownloadId id;
        std::string refusal;  // empty: retried
    };
    // The refused cases come first and leave the entry as it is. After them the same entry is
    // retried from three different status texts, the last as a history row would show it.
    const Case cases[] = {
        {"Completed", id, "This download completed; there is nothing to retry."},
        {"Downloading... 10.0%", id, "This download has not ended yet."},
        {"Error: No response", DownloadId{}, "This download is no longer in the download queue."},
        {"Error: No response", id, ""},
        {"Incomplete", id, ""},
        {"Failed", id, ""},  // a history row
    };
    const QAction& retry = *view.action(DownloadsView::Command::retry);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // A finished retry refills the view from the history, so the leftover rows have to go
        // before the next case adds its own as row 0.
        clear_rows();
        add_row("a.txt", c.status, local, c.id);
        select_row(0);
        // The entry's enabled state and its tip are worked out from the row that is selected now.
        view.update_actions();
        EXPECT_EQ(retry.isEnabled(), c.refusal.empty());
        // Without a reason the tip is the entry's own text, which the menu does not show.
        EXPECT_EQ(retry.toolTip().toStdString(), c.refusal.empty() ? "Retry Download" : c.refusal);
        // The counts are taken before the command because earlier cases have already added
        // requests and messages.
        const auto requests = peer.requests().size();
        const auto infos = desktop.calls_of("info").size();
        view.retry_download();
        if (c.refusal.empty()) {
            // Exactly one new request must reach the peer, so a retry does not ask twice.
            ASSERT_TRUE(test::wait_for([&] { return peer.requests().size() == requests + 1; }));
            ASSERT_TRUE(test::wait_for([&] { return desktop.calls_of("info").size() > infos; }));
            EXPECT_EQ(desktop.calls_of("info").back().text, "Successfully downloaded: a.txt");
            EXPECT_EQ(read_file(local), "abc");
            // The message can appear before the engine has let go of the download. Waiting for
            // both the engine and the row keeps the next case from retrying one that still runs.
            ASSERT_TRUE(test::wait_for([&] { return !engine.is_running(id); }));
            ASSERT_TRUE(test::wait_for([&] { return rows().at(0)[1] == "Completed"; }));
        } else {
            // A refusal is given within the call itself, so it needs no wait, and it must not
            // contact the peer.
            ASSERT_EQ(desktop.calls_of("info").size(), infos + 1);
            EXPECT_EQ(desktop.calls_of("info").back().title, "Retry Download");
            EXPECT_EQ(desktop.calls_of("info").back().text, c.refusal);
            EXPECT_EQ(peer.requests().size(), requests);
        }
    }
    EXPECT_EQ(store.download_queue().at(0)["status"], "completed");
}

TEST_F(DownloadsViewTest, OpenCommandsWarnAboutWhatIsMissing) {
    const std::string present = box.write("downloads/here.txt", "x").string();
    add_row("gone.txt", "Failed", "/nowhere/gone.txt");
    // Added last, here.txt is row 0 and gone.txt is row 1.
    add_row("here.txt", "Failed", present);
    select_row(0);
    // Unlike the double click, this command opens a file whose row says "Failed", as long as the
    // file exists.
    view.open_downloaded_file();
    view.open_download_folder_item();
    select_row(1);
    view.open_downloaded_file();
    view.open_download_folder_item();
    commands.open_download_folder();
    state.download_directory = (box / "missing").string();
    commands.open_download_folder();
    // The last command makes two calls: the attempt to open the folder, at index 6, and the error
    // that follows at index 7. This is why eight calls are expected from seven commands.
    desktop.open_path_result = false;
    state.download_directory = (box / "downloads").string();
    commands.open_download_folder();

    const auto calls = desktop.calls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0].text, present);
    EXPECT_EQ(calls[1].text, (box / "downloads").string());
    EXPECT_EQ(calls[2].text, "File does not exist");
    EXPECT_EQ(calls[3].text, "Folder does not exist");
    EXPECT_EQ(calls[4].text, (box / "downloads").string());
    EXPECT_EQ(calls[5].title, "Warning");
    EXPECT_EQ(calls[5].text, "Download folder does not exist");
    EXPECT_EQ(calls[7].title, "Error");
    EXPECT_EQ(calls[7].text, "Could not open folder: ");
}

// The view's own widgets, found as a user's tools would find them: by their names.
class DownloadsViewWidgetsTest : public DownloadsViewTest {
  protected:
    void SetUp() override {
        DownloadsViewTest::SetUp();
        view.resize(900, 300);
        view.show();
        // Rectangles and keyboard focus mean little before the window is on screen, so SetUp waits
        // for it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    QTreeView& tree() const {
        return *view.findChild<QTreeView*>(QStringLiteral("downloads_tree"));
    }
    QMenu& menu() const {
        return *view.findChild<QMenu*>(QStringLiteral("downloads_context_menu"));
    }
    std::vector<int> selected() const {
        std::vector<int> out;
        for (const QModelIndex& i : tree().selectionModel()->selectedRows()) out.push_back(i.row());
        // selectedRows promises no order, so the numbers are sorted to make comparisons stable.
        std::sort(out.begin(), out.end());
        return out;
    }
    QPoint centre_of(int row) const {
        // The point is in viewport coordinates, so the mouse events have to go to the viewport and
        // not to the tree.
        return tree().visualRect(tree().model()->index(row, 0)).center();
    }
    // As the desktop delivers it: the press, then the context-menu request.
    void right_click(QPoint pos) {
        QWidget* viewport = tree().viewport();
        // QTest's press does not bring a context-menu request with it, so the request is built and
        // sent separately. sendEvent returns once it has been handled, so the event can live on
        // the stack.
        QTest::mousePress(viewport, Qt::RightButton, {}, pos);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
        QApplication::sendEvent(viewport, &event);
    }
    std::string files() const {
        std::string out;
        for (const auto& row : rows()) out += (out.empty() ? "" : " ") + row[0];
        return out;
    }
};

TEST_F(DownloadsViewWidgetsTest, MenuEntriesAreFoundByTheCommandTheyRun) {
    QStringList texts;
    for (QAction* a : menu().actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts.join(QLatin1Char('|')),
              QStringLiteral("Remove from List|Open File|Open Containing Folder|-|Retry Download|-|"
                             "Pause|Resume|Cancel"));
    using enum DownloadsView::Command;
    // The pairs tie each command to its text, so entries wired to the wrong command are caught
    // even when the menu's order is right.
    const std::pair<DownloadsView::Command, const char*> entries[] = {
        {remove, "Remove from List"},
        {open_file, "Open File"},
        {open_folder, "Open Containing Folder"},
        {retry, "Retry Download"},
        {pause, "Pause"},
        {resume, "Resume"},
        {cancel, "Cancel"}};
    for (const auto& [command, text] : entries)
        EXPECT_EQ(view.action(command)->text(), QString::fromUtf8(text));

    add_row("kept.txt", "Failed", "/k");
    add_row("gone.txt", "Failed", "/g");
    select_row(0);
    // Row 0 is gone.txt, the one added last, so kept.txt must remain.
    view.action(remove)->trigger();
    EXPECT_EQ(files(), "kept.txt");
}

TEST_F(DownloadsViewWidgetsTest,
       RightClickSelectsOnlyTheRowUnderThePointerAndNothingOverEmptySpace) {
    // Added in this order, the names stand as a.txt, b.txt, c.txt from the top.
    for (const char* name : {"c.txt", "b.txt", "a.txt"}) add_row(name, "Failed", "/x");
    for (int row : {1, 2})
        tree().selectionModel()->select(tree().model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Three rows do not reach the bottom of the viewport, and the assertion below confirms that no
    // row lies under this point.
    const QPoint empty(10, tree().viewport()->height() - 5);
    ASSERT_FALSE(tree().indexAt(empty).isValid());
    right_click(empty);
    EXPECT_FALSE(menu().isVisible());
    // The right click on empty space must also leave the two selected rows as they were.
    EXPECT_EQ(selected(), (std::vector<int>{1, 2}));

    // Row 0 was outside the selection, so the click must replace rows 1 and 2 and not join them.
    right_click(centre_of(0));
    EXPECT_TRUE(menu().isVisible());
    EXPECT_EQ(selected(), (std::vector<int>{0}));
    // An open popup menu holds the mouse and keyboard, so it is closed before the test ends.
    menu().hide();
}

TEST_F(DownloadsViewWidgetsTest, DeleteAndADoubleClickActOnTheRowUnderTheUsersHand) {
    const std::string present = box.write("downloads/here.txt", "x").string();
    add_row("gone.txt", "Failed", "/g");
    add_row("here.txt", "Completed", present);
    // A right double-click opens nothing; a left one opens the completed file.
    QTest::mouseDClick(tree().viewport(), Qt::RightButton, {}, centre_of(0));
    EXPECT_TRUE(desktop.calls_of("open_path").empty());
    QTest::mouseDClick(tree().viewport(), Qt::LeftButton, {}, centre_of(0));
    ASSERT_EQ(desktop.calls_of("open_path").size(), 1u);
    EXPECT_EQ(desktop.calls_of("open_path")[0].text, present);

    // Delete removes the selected row, only while the tree has the focus.
    QLineEdit elsewhere;
    // The layout makes the view the parent of this local widget. It is destroyed at the end of the
    // test, before the view, and takes itself out of the parent, so it is not deleted twice.
    view.layout()->addWidget(&elsewhere);
    // Row 1 is gone.txt. It stays selected while the focus moves, so the two key presses differ
    // only in where they are sent.
    select_row(1);
    elsewhere.setFocus();
    QTest::keyClick(&elsewhere, Qt::Key_Delete);
    EXPECT_EQ(files(), "here.txt gone.txt");
    tree().setFocus();
    QTest::keyClick(&tree(), Qt::Key_Delete);
    EXPECT_EQ(files(), "here.txt");
}

TEST_F(DownloadsViewWidgetsTest, AClickOnAHeadingSortsWithoutRegardToCaseAndASecondReverses) {
    for (const char* name : {"b.txt", "C.txt", "a.txt"}) add_row(name, "Failed", "/x");
    // A comparison that minded case would put C.txt first, since "C" is 67 and "a" is 97, so the
    // order expected after the click tells the two apart.
    EXPECT_EQ(files(), "a.txt C.txt b.txt");  // as they came, newest on top
    QHeaderView* header = tree().header();
    // Ten pixels in from the left edge of the section keeps the click away from the border, where
    // it would start a resize instead of a sort.
    const QPoint file_heading(header->sectionViewportPosition(0) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, file_heading);
    EXPECT_EQ(files(), "a.txt b.txt C.txt");
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, file_heading);
    EXPECT_EQ(files(), "C.txt b.txt a.txt");
    // The commands act on the row the user sees selected, wherever the model keeps it.
    select_row(0);
    // The first row on screen is C.txt, while in the order the rows came a.txt stood first. Taking
    // the view's row number for the model's would have removed a.txt.
    view.remove_download_item();
    EXPECT_EQ(files(), "b.txt a.txt");
}

}  // namespace
}  // namespace zandrel::downloads
