// The Downloads view over a tree made here: rows of started downloads and of the history,
// status texts, and the commands on the selected row, with a scripted desktop.
#include "downloads/view/downloads_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QTreeWidget>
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

class DownloadsViewTest : public ::testing::Test, protected test::DownloadParts {
  protected:
    void SetUp() override {
        log::configure((box / "p2p_client.log").string());
        tree.setColumnCount(5);
        tree.setHeaderLabels({QStringLiteral("File"), QStringLiteral("Status"),
                              QStringLiteral("Peer"), QStringLiteral("Time"),
                              QStringLiteral("Path")});
        state.download_directory = (box / "downloads").string();
        fs::create_directories(state.download_directory);
    }
    void TearDown() override {
        engine.stop();
        log::close_file();
    }

    using Row = std::vector<std::string>;
    std::vector<Row> rows() const {
        std::vector<Row> out;
        for (int i = 0; i < tree.topLevelItemCount(); ++i) {
            Row values;
            for (int c = 0; c < tree.topLevelItem(i)->columnCount(); ++c)
                values.push_back(tree.topLevelItem(i)->text(c).toStdString());
            out.push_back(values);
        }
        return out;
    }
    // A row as the view would hold it, for the download id (none: a row of no download).
    void add_row(const std::string& file, const std::string& status, const std::string& path,
                 DownloadId id = {}) {
        view.add_download_row(
            id, {QByteArray::fromStdString(file), QByteArray::fromStdString(status), "", "",
                 QByteArray::fromStdString(path)});
    }
    void select_row(int index) {
        tree.clearSelection();
        tree.topLevelItem(index)->setSelected(true);
    }
    std::string log_text() const {
        log::flush();
        return read_file(box / "p2p_client.log");
    }
    SearchResult record(const std::string& name, const std::string& type = "file") const {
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

    DownloadCommands commands{state, paths, desktop, store, engine};
    QTreeWidget tree;
    DownloadsView view{&tree, engine, store, commands};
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
    store.load_download_history();
    ASSERT_TRUE(test::wait_for([&] { return tree.topLevelItemCount() == 3; }));
    EXPECT_EQ(rows()[0][0], "running.txt");
    EXPECT_EQ(rows()[0][2], "alice");
    EXPECT_EQ(rows()[1], (Row{"new.txt", "Completed", "", "2026-12-20 21:07:05", "/d/new.txt"}));
    EXPECT_EQ(rows()[2], (Row{"old.txt", "Failed", "carol", "last week", "/d/old.txt"}));

    // When it ends, its history entry takes the row's place: one row, still at the top.
    ASSERT_TRUE(test::wait_for([&] { return rows()[0][1] == "Completed"; }));
    ASSERT_TRUE(test::wait_for([&] { return store.download_history().size() == 3; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(tree.topLevelItemCount(), 3);
    EXPECT_EQ(rows()[0][0], "running.txt");
    EXPECT_EQ(rows()[1][0], "new.txt");
}

TEST_F(DownloadsViewTest, TwoDownloadsOfOneNameEachTakeTheirOwnTexts) {
    // The peer serves one connection at a time, slowly: one download is mid-body while the
    // other waits for its header.
    peer.set_reply({{framed_reply(R"({"type": "file", "size": 3, "name": "a"})"), "a", "b", "c"},
                    std::chrono::milliseconds(700)});
    const std::string first = (box / "one" / "same.txt").string();
    const std::string second = (box / "two" / "same.txt").string();
    desktop.chooser_answers.push_back(first);
    desktop.chooser_answers.push_back(second);
    engine.download_file(record("a.txt"));
    engine.download_file(record("a.txt"));
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(rows()[0][4], second);  // the newer at the top
    ASSERT_TRUE(test::wait_for([&] {
        const auto r = rows();
        return (r[0][1].starts_with("Downloading... ") && r[1][1] == "Downloading...") ||
               (r[1][1].starts_with("Downloading... ") && r[0][1] == "Downloading...");
    }));
    ASSERT_TRUE(test::wait_for([&] {
        return tree.topLevelItemCount() == 2 && rows()[0][1] == "Completed" &&
               rows()[1][1] == "Completed";
    }));
    EXPECT_EQ(read_file(first), "abc");
    EXPECT_EQ(read_file(second), "abc");
}

TEST_F(DownloadsViewTest, DownloadingAFileAsksWhereAddsARowAndCompletes) {
    const std::string chosen = (box / "elsewhere" / "mine.txt").string();
    desktop.chooser_answers.push_back(chosen);
    engine.download_file(record("a.txt"));

    const auto asked = desktop.calls_of("save_file");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Save File As");
    EXPECT_EQ(asked[0].text, (box / "downloads").string() + "|a.txt");
    EXPECT_EQ(state.download_directory, (box / "elsewhere").string());
    EXPECT_EQ(settings_saves, 1);
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_EQ(rows()[0][0], "mine.txt");
    EXPECT_EQ(rows()[0][2], "alice");
    EXPECT_EQ(rows()[0][4], chosen);

    const Json entry = store.download_queue().at(0);
    EXPECT_EQ(entry["file_name"], "mine.txt");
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
    engine.download_file(song);
    EXPECT_EQ(desktop.calls_of("save_file").at(0).text, (box / "downloads").string() + "|song.mp3");

    SearchResult album = record("x", "folder");
    album.path = "C:\\Users\\bob\\share\\album";
    desktop.chooser_answers.push_back((box / "chosen").string());
    engine.initiate_folder_download(album);
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_EQ(rows()[0][0], "album");
    EXPECT_EQ(rows()[0][4], (box / "chosen" / "album").string());
    const Json entry = store.download_queue().at(0);
    EXPECT_EQ(entry["folder_name"], "album");
    EXPECT_TRUE(entry["file_id"].get<std::string>().starts_with("album_"));
    EXPECT_EQ(entry["remote_path"], album.path);
}

// The Save File As box proposes a name that is not UTF-8 with U+FFFD and gives back only text.
// Kept as proposed, the file is saved under the peer's own bytes, as a folder download would
// save it; a name the user typed, or bytes already taken by a file, stay as chosen.
TEST_F(DownloadsViewTest, AProposedNameThatIsNotUtf8KeepsThePeersBytes) {
    const std::string raw = "Mart\xednez.mp3";
    const std::string shown = "Mart\uFFFDnez.mp3";
    const fs::path taken = box / "taken";
    box.write("taken/" + raw, "mine");
    struct Case {
        const char* what;
        fs::path answer, saved;
    };
    const std::vector<Case> cases = {
        {"kept as proposed", box / "downloads" / shown, box / "downloads" / raw},
        {"typed by the user", box / "downloads" / "renamed.mp3", box / "downloads" / "renamed.mp3"},
        {"bytes already taken", taken / shown, taken / shown},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        desktop.chooser_answers.push_back(cases[i].answer.string());
        engine.download_file(record(raw));
        EXPECT_EQ(desktop.calls_of("save_file").at(i).text,
                  (box / "downloads").string() + "|" + shown);
        const Json entry = store.download_queue().at(i);
        EXPECT_EQ(entry["local_path"], cases[i].saved.string());
        EXPECT_EQ(entry["file_name"], cases[i].saved.filename().string());
        EXPECT_EQ(entry["remote_path"], "/share/" + raw);
    }
    EXPECT_EQ(read_file(taken / raw), "mine");
}

TEST_F(DownloadsViewTest, CancellingTheChooserChangesNothing) {
    engine.download_file(record("a.txt"));
    engine.initiate_folder_download(record("f", "folder"));
    EXPECT_EQ(desktop.calls_of("directory").at(0).title, "Select Destination for Folder");
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    EXPECT_TRUE(store.download_queue().empty());
    EXPECT_EQ(settings_saves, 0);
    EXPECT_EQ(state.download_directory, (box / "downloads").string());
    EXPECT_FALSE(fs::exists(box / "downloads_queue.json"));
}

TEST_F(DownloadsViewTest, RecordWithoutHostOrPortIsHandled) {
    SearchResult no_host = record("a.txt");
    no_host.host.clear();
    engine.download_file(no_host);
    EXPECT_EQ(desktop.calls_of("error").at(0).title, "Download Error");
    EXPECT_EQ(desktop.calls_of("error").at(0).text, "Invalid peer information");

    SearchResult no_port = record("f", "folder");
    no_port.port = 0;
    no_port.nickname.clear();
    desktop.chooser_answers.push_back((box / "chosen").string());
    engine.initiate_folder_download(no_port);
    EXPECT_EQ(store.download_queue().at(0)["peer_port"], 9000);
    EXPECT_EQ(store.download_queue().at(0)["local_path"], (box / "chosen" / "f").string());
    EXPECT_EQ(state.download_directory, (box / "chosen").string());
    EXPECT_EQ(rows().at(0)[2], "Unknown");
}

TEST_F(DownloadsViewTest, ResultMenuCommandsCheckSelectionAndKind) {
    engine.download_selected_file({});
    engine.download_selected_folder({false, "", std::nullopt, ""});
    engine.download_selected_file({true, "7", std::nullopt, "[1, 2]"});
    engine.download_selected_folder({true, "7", record("a.txt"), "[7]"});
    engine.download_selected_file({true, "8", record("f", "folder"), "[8]"});
    const auto calls = desktop.calls();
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        tree.clear();
        add_row("here.txt", c.status, c.path);
        select_row(0);
        desktop.open_path_result = c.open_works;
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
    store.append_to_download_queue(
        make_queue_entry({"f_1", "folder", "f", "/share/f", "/dl/f", "127.0.0.1", 1, "t", 0}));
    store.append_to_download_queue(
        make_queue_entry({"g_1", "file", "g", "/share/g", "/dl/g", "127.0.0.1", 1, "t", 0}));
    store.add_to_download_history("f", 1, "Completed", "/dl/f");
    store.add_to_download_history("f", 1, "Completed", "/other/f");
    ASSERT_TRUE(test::wait_for([&] { return tree.topLevelItemCount() == 2; }));
    select_row(1);  // the older entry, /dl/f
    view.remove_download_item();
    EXPECT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_EQ(rows()[0][4], "/other/f");
    const auto queue = Json::parse(read_file(box / "downloads_queue.json"));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]["file_id"], "g_1");
    const auto history = Json::parse(read_file(box / "download_history.json"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["download_path"], "/other/f");

    tree.clearSelection();
    view.remove_download_item();  // nothing selected: nothing happens
    EXPECT_EQ(tree.topLevelItemCount(), 1);
}

// A name that is not UTF-8 shows with U+FFFD, and the row's commands still reach what its
// record names: the file, its folder, and its history entry.
TEST_F(DownloadsViewTest, RowsOfNamesThatAreNotUtf8ReachTheFileTheirRecordNames) {
    const std::string raw = "caf\xe9 \x80.bin";  // Latin-1, and a lone continuation byte
    const fs::path folder = box / "downloads" / "album \xe9";
    const fs::path file = box.write("downloads/album \xe9/" + raw, "x");
    store.add_to_download_history(raw, 1, "Completed", file.string());
    ASSERT_TRUE(test::wait_for([&] { return tree.topLevelItemCount() == 1; }));
    EXPECT_EQ(rows()[0][0], "caf\uFFFD \uFFFD.bin");
    select_row(0);
    view.on_download_double_click();
    view.open_downloaded_file();
    view.open_download_folder_item();
    std::vector<std::string> opened;
    for (const auto& call : desktop.calls_of("open_path")) opened.push_back(call.text);
    EXPECT_EQ(opened, (std::vector<std::string>{file.string(), file.string(), folder.string()}));
    EXPECT_TRUE(desktop.calls_of("error").empty());
    EXPECT_TRUE(desktop.calls_of("warning").empty());

    view.remove_download_item();
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    EXPECT_TRUE(store.download_history().empty());
    EXPECT_EQ(wire::parse(read_file(box / "download_history.json")), Json::array());
}

TEST_F(DownloadsViewTest, RetryRunsEveryRowThatEndedUnfinishedAndSaysWhyItCannotOtherwise) {
    const std::string local = (box / "downloads" / "a.txt").string();
    const DownloadId id = store.append_to_download_queue(make_queue_entry(
        {"a.txt_1", "file", "a.txt", "/share/a.txt", local, "127.0.0.1", peer.port(), "t", 3}));
    struct Case {
        std::string status;
        DownloadId id;
        std::string refusal;  // empty: retried
    };
    const Case cases[] = {
        {"Completed", id, "This download completed; there is nothing to retry."},
        {"Downloading... 10.0%", id, "This download has not ended yet."},
        {"Error: No response", DownloadId{}, "This download is no longer in the download queue."},
        {"Error: No response", id, ""},
        {"Incomplete", id, ""},
        {"Failed", id, ""},  // a history row
    };
    QAction retry;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        tree.clear();
        add_row("a.txt", c.status, local, c.id);
        select_row(0);
        view.update_retry_action(&retry);
        EXPECT_EQ(retry.isEnabled(), c.refusal.empty());
        EXPECT_EQ(retry.toolTip().toStdString(), c.refusal);
        const auto requests = peer.requests().size();
        const auto infos = desktop.calls_of("info").size();
        view.retry_download();
        if (c.refusal.empty()) {
            ASSERT_TRUE(test::wait_for([&] { return peer.requests().size() == requests + 1; }));
            ASSERT_TRUE(test::wait_for([&] { return desktop.calls_of("info").size() > infos; }));
            EXPECT_EQ(desktop.calls_of("info").back().text, "Successfully downloaded: a.txt");
            EXPECT_EQ(read_file(local), "abc");
            ASSERT_TRUE(test::wait_for([&] { return !engine.is_running(id); }));
            ASSERT_TRUE(test::wait_for([&] { return rows().at(0)[1] == "Completed"; }));
        } else {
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
    add_row("here.txt", "Failed", present);
    select_row(0);
    view.open_downloaded_file();
    view.open_download_folder_item();
    select_row(1);
    view.open_downloaded_file();
    view.open_download_folder_item();
    commands.open_download_folder();
    state.download_directory = (box / "missing").string();
    commands.open_download_folder();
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

}  // namespace
}  // namespace zandrel::downloads
