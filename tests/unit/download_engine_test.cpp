// The transfers against scripted peers on real loopback sockets: well-formed replies, the
// peer's refusals and hostile bytes (absurd lengths, bad sizes, streams that end early, unsafe
// manifest paths). Nothing may be written outside the chosen folder.
#include "downloads/download_engine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <optional>

#include "base/app_log.h"
#include "base/cut_text.h"
#include "fixtures/download_parts.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hostile_json.h"
#include "fixtures/qt_core_environment.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/scripted_peer.h"
#include "fixtures/wait_for.h"

namespace zandrel::downloads {
namespace {

namespace fs = std::filesystem;
using test::files_beneath;
using test::folder_reply;
using test::framed_reply;
using test::read_file;
using test::ScriptedPeer;

// Runs the engine against peer on loopback and keeps what a user would see. perform_download and
// perform_folder_download finish the transfer before they return, so results can be checked right
// after settle; start_transfer and resume_downloads leave it running in the background and need
// wait_for. Row texts come through the engine's signal: names turns an id into a name, and rows
// holds the latest text under that name.
class DownloadEngineTest : public ::testing::Test, protected test::DownloadParts {
  protected:
    void SetUp() override {
        log::configure((box / "p2p_client.log").string());
        fs::create_directories(box / "dest");
        // Row updates are dropped while no view is present, so without this rows would stay empty.
        engine.set_view_present(true);
        // With engine as the context object the lambda runs on the engine's thread, through the
        // event loop if the signal comes from another. A new text replaces the row's last one, and
        // an id that is not yet in names would land under the empty name.
        QObject::connect(&engine, &DownloadEngine::download_status_changed, &engine,
                         [this](DownloadId id, const QString& status) {
                             rows[names[id]] = status.toStdString();
                             ++row_updates;
                         });
    }
    void TearDown() override {
        // The transfers must end first: they write to the log, and the lambda above uses rows and
        // names, which are destroyed before the engine in the base class.
        engine.stop();
        log::close_file();
    }

    std::string log_text() const {
        log::flush();
        return read_file(box / "p2p_client.log");
    }
    // Gives the first entry with this file_id, or null if there is none. Tests that reuse an id
    // call remove_entries between cases, or they would read the entry of an earlier case.
    Json queue_entry(const std::string& file_id) const {
        for (const auto& e : store.download_queue())
            if (e["file_id"] == file_id) return e;
        return {};
    }
    // Lets the queued row updates arrive.
    void settle() {
        // Row texts travel as queued events and this thread runs no event loop of its own, so they
        // are delivered here.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // A queue entry and the request that runs it, to local_path (dest/name by default).
    TransferRequest add_entry(const std::string& type, const std::string& name,
                              const std::string& file_id, std::string local_path = {}) {
        if (local_path.empty()) local_path = (box / "dest" / name).string();
        // The id the store gives is what ties the request, the queue entry and the row together.
        // It is entered in names before a transfer starts, as the first update looks it up.
        const DownloadId id = store.append_to_download_queue(
            make_queue_entry({file_id, type, name, "/share/" + name, local_path, "127.0.0.1",
                              peer.port(), "2026-12-20 21:00:00", 0}));
        names[id] = name;
        return {type == "folder", "127.0.0.1", peer.port(), "/share/" + name,
                local_path,       name,        file_id,     id};
    }
    void download_file(const std::string& name = "a.txt") {
        engine.perform_download(add_entry("file", name, name + "_1"));
        settle();
    }
    void download_folder(const std::string& name = "f") {
        engine.perform_folder_download(add_entry("folder", name, name + "_1"));
        settle();
    }
    void remove_entries() {
        for (const auto& q : store.queue_entries()) store.remove_queue_entry(q.id);
    }

    ScriptedPeer peer;
    std::map<DownloadId, std::string> names;
    std::map<std::string, std::string> rows;
    int row_updates = 0;
};

// The size is pasted in as raw JSON, so a case can send "5", true or -1 where a number of bytes
// belongs.
std::string file_header(const std::string& size_json, const std::string& name = "a.txt") {
    return "{\"type\": \"file\", \"size\": " + size_json + ", \"name\": \"" + name + "\"}";
}

TEST_F(DownloadEngineTest, FileArrivesWithItsExactBytesAndEveryRecord) {
    std::string content(300000, '\0');
    // i * 7 cut to a byte runs through all 256 values, since 7 and 256 share no factor, so the
    // body holds NUL, line breaks and bytes past 0x7f.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    // The body starts with digits and ":" and still counts as body.
    content.replace(0, 4, "12:3");
    // The wire form is the header's length, a colon, the header and then the raw body. A body that
    // looks like another length and colon must not be parsed as one.
    peer.set_reply({{framed_reply(file_header(std::to_string(content.size()))), content}, {}});
    download_file();

    EXPECT_EQ(peer.requests(),
              std::vector<std::string>{"{\"command\": \"download\", \"file_path\": "
                                       "\"/share/a.txt\", \"offset\": 0}"});
    EXPECT_EQ(read_file(box / "dest" / "a.txt"), content);
    EXPECT_EQ(rows["a.txt"], "Completed");
    EXPECT_EQ(queue_entry("a.txt_1")["status"], "completed");
    const auto history = store.download_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["file_name"], "a.txt");
    EXPECT_EQ(history[0]["file_size"], 300000);
    EXPECT_EQ(history[0]["status"], "Completed");
    EXPECT_EQ(history[0]["download_path"], (box / "dest" / "a.txt").string());
    EXPECT_EQ(history[0]["peer_info"],
              Json::object({{"host", "127.0.0.1"}, {"port", peer.port()}}));
    // The notice may come later than the return of the transfer, so it is waited for.
    ASSERT_TRUE(test::wait_for([&] { return !desktop.calls_of("info").empty(); }));
    EXPECT_EQ(desktop.calls_of("info")[0].title, "Download Complete");
    EXPECT_EQ(desktop.calls_of("info")[0].text, "Successfully downloaded: a.txt");
    const std::string logged = log_text();
    EXPECT_NE(logged.find(fmt::format("INFO - Connecting to 127.0.0.1:{} for file /share/a.txt",
                                      peer.port())),
              std::string::npos);
    EXPECT_NE(logged.find("INFO - Downloading file of size: 300000 bytes"), std::string::npos);
}

// No reply here is usable, so a case must leave an error in the row and the queue, no file, no
// history and no notice. The wording depends on where it fails: nothing or bare digits before the
// end are "No response", a header shorter than its length is "Incomplete response", and a bad
// length, bad JSON or bad size is "Invalid response". A peer's own error text is passed on.
TEST_F(DownloadEngineTest, UnusableRepliesEndInTheirErrorTexts) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::string row;
        std::string queue_error;
    };
    // One byte past 64 MiB. The reply stops after one header byte, so if the length were accepted
    // the result would be "Incomplete response"; "Invalid response" shows that the length itself
    // was refused.
    const std::string huge_length = std::to_string(64ull * 1024 * 1024 + 1);
    // A mebibyte of error text must reach the row and the queue as cut_text leaves it: the first
    // 1024 bytes and a note of the full length.
    const std::string huge_error(1 << 20, 'x');
    const std::string huge_error_text = "Error: " + cut_text(huge_error);
    const Case cases[] = {
        {"nothing", {}, "Error: No response", "No response from peer"},
        {"digits then end", {"44"}, "Error: No response", "No response from peer"},
        {"error reply",
         {"{\"error\": \"Access denied\"}"},
         "Error: Invalid response",
         "Invalid response from peer"},
        {"letters", {"abc:{}"}, "Error: Invalid response", "Invalid response from peer"},
        {"negative length",
         {"-5:{\"a\": 1}"},
         "Error: Invalid response",
         "Invalid response from peer"},
        {"zero length", {"0:"}, "Error: Invalid response", "Invalid response from peer"},
        {"absurd length",
         {huge_length + ":{"},
         "Error: Invalid response",
         "Invalid response from peer"},
        {"endless prefix",
         {std::string(100000, '7')},
         "Error: Invalid response",
         "Invalid response from peer"},
        {"short header",
         {"100:{\"type\": \"file\""},
         "Error: Incomplete response",
         "Incomplete response from peer"},
        {"header not json", {"5:{abc}"}, "Error: Invalid response", "Invalid response from peer"},
        {"header not utf-8",
         {framed_reply("{\"name\": \"\xff\"}")},
         "Error: Invalid response",
         "Invalid response from peer"},
        {"header a list",
         {framed_reply("[1, 2]")},
         "Error: Invalid response",
         "Invalid response from peer"},
        {"peer error",
         {framed_reply("{\"error\": \"Disk on fire\"}")},
         "Error: Disk on fire",
         "Error: Disk on fire"},
        {"negative size",
         {framed_reply(file_header("-1"))},
         "Error: Invalid response",
         "Invalid response from peer"},
        {"fractional size",
         {framed_reply(file_header("1.5")), "ab"},
         "Error: Invalid response",
         "Invalid response from peer"},
        {"text size",
         {framed_reply(file_header("\"5\"")), "abcde"},
         "Error: Invalid response",
         "Invalid response from peer"},
        {"boolean size",
         {framed_reply(file_header("true")), "a"},
         "Error: Invalid response",
         "Invalid response from peer"},
        // What once crashed the client, at every later start too, as the download resumed.
        {"deeply nested error",
         {framed_reply("{\"error\": " + test::nested_lists(test::hostile_depth) + "}")},
         "Error: Invalid response",
         "Invalid response from peer"},
        {"deeply nested header",
         {framed_reply(test::nested_lists(test::hostile_depth))},
         "Error: Invalid response",
         "Invalid response from peer"},
        {"huge error text",
         {framed_reply(wire::dumps(Json{{"error", huge_error}}))},
         huge_error_text,
         huge_error_text},
        {"huge size",
         {framed_reply(file_header(std::string(400, '9')))},
         "Error: Invalid response",
         "Invalid response from peer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh dest and an empty rows keep a file or text of the last case from passing for
        // this one's.
        fs::remove_all(box / "dest");
        fs::create_directories(box / "dest");
        rows.clear();
        peer.set_reply({c.pieces, {}});
        download_file();
        EXPECT_EQ(rows["a.txt"], c.row);
        const Json entry = queue_entry("a.txt_1");
        EXPECT_EQ(entry["status"], "error");
        EXPECT_EQ(entry["error"], c.queue_error);
        EXPECT_FALSE(fs::exists(box / "dest" / "a.txt"));
        remove_entries();
    }
    // A refused reply adds no history entry, unlike a transfer that began and broke off, which is
    // recorded as Failed.
    EXPECT_TRUE(store.download_history().empty());
    EXPECT_TRUE(desktop.calls().empty());
}

// 100,000 bytes are there already. The engine goes back 65,536 of them and asks from 34,464, so
// the tail is fetched again. The reply names no offset, which means byte 0, and the file must be
// overwritten from its start rather than at 34,464.
TEST_F(DownloadEngineTest, PeerIgnoringTheOffsetGetsTheFileWrittenFromByteZero) {
    const std::string content = test::random_bytes(200'000, 5);
    // An earlier attempt left other bytes; a peer that knows only the base protocol answers from
    // byte 0.
    box.write("dest/a.txt", std::string(100'000, 'x'));
    peer.set_reply({{framed_reply(file_header("200000")), content}, {}});
    const TransferRequest request = add_entry("file", "a.txt", "a.txt_1");
    store.set_announced_size(request.id, 200'000);
    engine.perform_download(request);
    settle();
    EXPECT_EQ(peer.requests(),
              std::vector<std::string>{"{\"command\": \"download\", \"file_path\": "
                                       "\"/share/a.txt\", \"offset\": 34464}"});
    EXPECT_TRUE(read_file(box / "dest" / "a.txt") == content);
    EXPECT_EQ(rows["a.txt"], "Completed");

    // A peer that answers an offset nobody asked for would shift every byte.
    rows.clear();
    // With the file gone the request asks from byte 0, so a reply that says offset 1 does not
    // answer it and is refused.
    fs::remove(box / "dest" / "a.txt");
    peer.set_reply(
        {{framed_reply(R"({"type": "file", "size": 3, "name": "a", "offset": 1})"), "bc"}, {}});
    engine.perform_download(add_entry("file", "a.txt", "a.txt_2"));
    settle();
    EXPECT_EQ(rows["a.txt"], "Error: Invalid response");
}

// A time counts if it is a JSON integer that fits a signed 64-bit number; text, a fraction, null
// or 18446744073709551615 (past 9223372036854775807) count as not told, and none of them fails the
// transfer. An old time must not outlive a new start from byte 0: with 42 held and nothing told
// the entry ends up without one, or a later resume would compare against the time of other bytes.
TEST_F(DownloadEngineTest, TransferFromByteZeroRecordsTheModificationTimeThePeerTells) {
    struct Case {
        const char* what;
        std::string told;  // the header's `modified_ns` as JSON; empty: a peer that never tells
        Json recorded;     // the queue entry's `announced_modified_ns`; null: none
        Json before = nullptr;  // what the entry held from an earlier start
    };
    const Case cases[] = {
        {"nanoseconds", "1700000000123456789", 1'700'000'000'123'456'789},
        {"before the epoch", "-5", -5},
        {"a peer that never tells", "", nullptr},
        {"a new start forgets the old time", "", nullptr, 42},
        {"a new start replaces it", "7", 7, 42},
        {"text", "\"17\"", nullptr},
        {"fraction", "1.5", nullptr},
        {"past a signed 64-bit number", "18446744073709551615", nullptr},
        {"null", "null", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string header = file_header("2");
        if (!c.told.empty()) header.insert(header.size() - 1, ", \"modified_ns\": " + c.told);
        peer.set_reply({{framed_reply(header), "ok"}, {}});
        const TransferRequest request = add_entry("file", "a.txt", "a.txt_1");
        if (!c.before.is_null()) store.set_announced(request.id, 2, c.before);
        engine.perform_download(request);
        settle();
        EXPECT_EQ(rows["a.txt"], "Completed");
        const Json entry = queue_entry("a.txt_1");
        EXPECT_EQ(entry["announced_size"], 2);
        // A missing member is compared as null, which is how the table writes that no time was
        // recorded.
        EXPECT_EQ(entry.contains("announced_modified_ns") ? entry["announced_modified_ns"] : Json(),
                  c.recorded);
        remove_entries();
    }
}

// Bytes from two versions of a file must not be joined. When the entry and the reply both name a
// time and they differ (42 and 43), the engine gives up the resume and asks again from byte 0;
// when one side names none there is nothing to compare, and it goes on.
TEST_F(DownloadEngineTest, ResumeGoesOnWhileNoOtherModificationTimeIsTold) {
    const std::string content = test::random_bytes(200'000, 6);
    struct Case {
        const char* what;
        Json recorded;     // when the partial file began; null: not recorded
        std::string told;  // the resumed reply's `modified_ns`; empty: not told
        bool goes_on;
    };
    const Case cases[] = {
        {"the same time", 42, "42", true},
        {"a peer that no longer tells", 42, "", true},
        {"an entry from before", nullptr, "42", true},
        {"another time", 42, "43", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // These are the true first 100,000 bytes, so the offset asked for is 100,000 - 65,536 =
        // 34,464, and the body from there completes the content.
        box.write("dest/a.txt", content.substr(0, 100'000));
        std::string header =
            R"({"type": "file", "size": 200000, "name": "a.txt", "offset": 34464})";
        if (!c.told.empty()) header.insert(header.size() - 1, ", \"modified_ns\": " + c.told);
        // Every connection gets this reply: a new start from byte 0 is then refused as an
        // offset nobody asked for, which tells it apart.
        peer.set_reply({{framed_reply(header), content.substr(34464)}, {}});
        // The peer keeps the requests of the earlier cases, so this case's begin at this index.
        const auto asked = peer.requests().size();
        const TransferRequest request = add_entry("file", "a.txt", "a.txt_1");
        store.set_announced(request.id, 200'000, c.recorded);
        engine.perform_download(request);
        settle();
        const auto requests = peer.requests();
        ASSERT_GT(requests.size(), asked);
        EXPECT_EQ(requests[asked],
                  "{\"command\": \"download\", \"file_path\": \"/share/a.txt\", "
                  "\"offset\": 34464}");
        if (c.goes_on) {
            EXPECT_EQ(requests.size(), asked + 1);
            EXPECT_EQ(rows["a.txt"], "Completed");
            EXPECT_TRUE(read_file(box / "dest" / "a.txt") == content);
        } else {
            ASSERT_EQ(requests.size(), asked + 2);
            EXPECT_EQ(requests[asked + 1],
                      "{\"command\": \"download\", \"file_path\": "
                      "\"/share/a.txt\", \"offset\": 0}");
        }
        remove_entries();
    }
}

TEST_F(DownloadEngineTest, AcceptsBlanksAndSignAroundTheLength) {
    const std::string header = file_header("3");
    // The header is 44 bytes, so the reply begins " +44 :": a blank and a plus before the digits,
    // a blank after them.
    peer.set_reply({{" +" + std::to_string(header.size()) + " :" + header + "xyz"}, {}});
    download_file();
    EXPECT_EQ(rows["a.txt"], "Completed");
    EXPECT_EQ(read_file(box / "dest" / "a.txt"), "xyz");
}

TEST_F(DownloadEngineTest, StreamEndingEarlyLeavesThePartialFileAndAFailedEntry) {
    // The announced size is far beyond memory: only what arrives is ever held.
    peer.set_reply({{framed_reply(file_header("4611686018427387904")), "only this"}, {}});
    // The size is 2^62, and nine bytes come before the stream ends. They stay on disk, the entry
    // becomes an error and, since the transfer had begun, history gets a Failed line.
    download_file();
    EXPECT_EQ(rows["a.txt"], "Incomplete");
    EXPECT_EQ(read_file(box / "dest" / "a.txt"), "only this");
    const Json entry = queue_entry("a.txt_1");
    EXPECT_EQ(entry["status"], "error");
    EXPECT_EQ(entry["error"], "Incomplete download");
    ASSERT_EQ(store.download_history().size(), 1u);
    EXPECT_EQ(store.download_history()[0]["status"], "Failed");
    EXPECT_NE(log_text().find("WARNING - Download incomplete: 9/4611686018427387904 bytes"),
              std::string::npos);
    settle();
    EXPECT_TRUE(desktop.calls_of("info").empty());
}

// With a size of 0 a percentage would divide by zero, so the transfer must go straight to its end;
// the file is still created, empty.
TEST_F(DownloadEngineTest, EmptyFileCompletesWithoutAPercentage) {
    peer.set_reply({{framed_reply(file_header("0"))}, {}});
    download_file();
    EXPECT_EQ(rows["a.txt"], "Completed");
    EXPECT_EQ(read_file(box / "dest" / "a.txt"), "");
    EXPECT_EQ(store.download_history().at(0)["status"], "Completed");
    // "Downloading..." and "Completed" at most, never a percentage in between.
    EXPECT_LE(row_updates, 2);
}

TEST_F(DownloadEngineTest, RefusedConnectionIsLoggedAndRecorded) {
    // Port 0 lets the system pick a free port. The listener is gone when the lambda returns, so
    // nothing listens on that port and the connection is refused.
    const int closed_port = [] {
        auto l = net::TcpListener::bind("127.0.0.1", 0);
        return l.port();
    }();
    TransferRequest request = add_entry("file", "a.txt", "a.txt_1");
    // The queue entry keeps the peer's real port, so the refusal shows that the engine connects by
    // the request and not by the entry.
    request.peer_port = closed_port;
    engine.perform_download(request);
    settle();
    EXPECT_EQ(rows["a.txt"], "Error: Connection refused");
    EXPECT_EQ(queue_entry("a.txt_1")["error"], "Connection refused");
    EXPECT_NE(log_text().find("ERROR - Download error: Connection refused"), std::string::npos);
}

TEST_F(DownloadEngineTest, LocalFileThatCannotBeCreatedFailsTheTransfer) {
    box.write("dest/blocker", "x");  // a file where the download's folder should be
    peer.set_reply({{framed_reply(file_header("3")), "abc"}, {}});
    engine.perform_download(
        add_entry("file", "a.txt", "a.txt_1", (box / "dest" / "blocker" / "a.txt").string()));
    settle();
    EXPECT_TRUE(rows["a.txt"].starts_with("Error: Not a directory")) << rows["a.txt"];
    EXPECT_EQ(queue_entry("a.txt_1")["status"], "error");
    EXPECT_TRUE(store.download_history().empty());
}

TEST_F(DownloadEngineTest, FolderArrivesWithNestedEntries) {
    // File bodies follow the header in manifest order with nothing between them, so the sizes
    // alone tell where a file ends: 3 + 70000 + 0 = 70003 bytes, the total in the log. The empty
    // file takes no bytes and must still be made.
    peer.set_reply({{folder_reply({{"top.txt", "top"},
                                   {"sub/deeper/x.bin", std::string(70000, 'x')},
                                   {"sub/empty.txt", ""}})},
                    {}});
    download_folder();
    EXPECT_EQ(peer.requests(),
              std::vector<std::string>{"{\"command\": \"download_folder\", \"folder_path\": "
                                       "\"/share/f\", \"modified_ns\": true}"});
    EXPECT_EQ(files_beneath(box / "dest" / "f"),
              (std::vector<std::string>{"sub/", "sub/deeper/", "sub/deeper/x.bin", "sub/empty.txt",
                                        "top.txt"}));
    EXPECT_EQ(read_file(box / "dest" / "f" / "sub" / "deeper" / "x.bin"), std::string(70000, 'x'));
    EXPECT_EQ(rows["f"], "Completed");
    EXPECT_EQ(queue_entry("f_1")["status"], "completed");
    EXPECT_TRUE(store.download_history().empty());  // folders add no history entry
    ASSERT_TRUE(test::wait_for([&] { return !desktop.calls_of("info").empty(); }));
    EXPECT_EQ(desktop.calls_of("info")[0].text,
              "Successfully downloaded folder: f\nSaved to: " + (box / "dest" / "f").string());
    EXPECT_NE(log_text().find("INFO - Downloading folder with 3 files, total size: 70003"),
              std::string::npos);
}

TEST_F(DownloadEngineTest, EmptyManifestCreatesTheEmptyFolder) {
    // No entry makes the folder on its way, so the engine must make it by itself.
    peer.set_reply({{folder_reply({})}, {}});
    download_folder();
    EXPECT_TRUE(fs::is_directory(box / "dest" / "f"));
    EXPECT_TRUE(files_beneath(box / "dest" / "f").empty());
    EXPECT_EQ(rows["f"], "Completed");
}

TEST_F(DownloadEngineTest, UnsafeManifestEntriesAreSkippedAndTheRestArrives) {
    // An absolute path inside the box, so a write there would show in the listing of box.path()
    // below. ok/../../../climb.txt would end up in the box too: the three steps up leave ok, f and
    // dest.
    const std::string outside = (box / "outside.txt").string();
    peer.set_reply({{folder_reply({{"../escape.txt", "AAAA"},
                                   {outside, "BBBB"},
                                   {"ok/../../../climb.txt", "CC"},
                                   {std::string("nul\0name", 8), "DD"},
                                   {"..\\..\\x", "EE"},
                                   {"C:\\x.txt", "GG"},
                                   {"c:x.txt", "GG"},
                                   {"\\lead.txt", "HH"},
                                   {".", "FF"},
                                   {"good.txt", "good"},
                                   {"win\\sub\\w.txt", "WW"}})},
                    {}});
    // Nine of the eleven entries are refused: climbing with "..", absolute paths, a drive letter
    // with or without a separator after it, a leading backslash, a NUL and ".". The row names the
    // first, hence "and 8 more".
    download_folder();
    // Everything else arrived; the row names the first entry that did not, and how many more.
    EXPECT_EQ(rows["f"], "Error: Unsafe name from peer: ../escape.txt (and 8 more)");
    EXPECT_EQ(queue_entry("f_1")["error"], "Unsafe name from peer: ../escape.txt (and 8 more)");
    // A Windows peer's "\\" separates as "/" does: the same tree, and the same refusals.
    EXPECT_EQ(files_beneath(box.path()),
              (std::vector<std::string>{"dest/", "dest/f/", "dest/f/good.txt", "dest/f/win/",
                                        "dest/f/win/sub/", "dest/f/win/sub/w.txt",
                                        "downloads_queue.json", "p2p_client.log"}));
    // The bodies of refused entries must still be read off the stream and thrown away; otherwise
    // "AAAA" or other bytes of theirs would end up in good.txt.
    EXPECT_EQ(read_file(box / "dest" / "f" / "good.txt"), "good");
    const std::string logged = log_text();
    EXPECT_NE(logged.find("WARNING - Skipping folder entry: Unsafe name from peer: ../escape.txt"),
              std::string::npos);
    EXPECT_NE(logged.find("Unsafe name from peer: nul\\u0000name"), std::string::npos);
    settle();
    EXPECT_TRUE(desktop.calls_of("info").empty());
}

// A queue entry from an older version joined the peer's name to the chosen folder as it came
// ("dest/.."): started again, it asks the peer for nothing and writes nothing.
TEST_F(DownloadEngineTest, QueueEntriesWithAnUnsafeLocalNameAreNeverResumedThere) {
    // dest/.. is the box itself, so a folder reply holding outside/secret.txt would overwrite this
    // file if the entry were resumed. Both commands have a full reply ready, so a missed check of
    // the name would show as EVIL on disk.
    box.write("outside/secret.txt", "keep");
    peer.set_reply_for("download_folder", {{folder_reply({{"outside/secret.txt", "EVIL"}})}, {}});
    peer.set_reply_for("download", {{framed_reply(file_header("4")), "EVIL"}, {}});
    const std::string dest = (box / "dest").string();
    const std::vector<std::pair<TransferRequest, std::string>> entries = {
        {add_entry("folder", "..", "parent_1", dest + "/.."), ".."},
        {add_entry("file", "..", "file_1", dest + "/.."), ".."},
        {add_entry("folder", "", "empty_1", dest + "/"), ""},
    };
    engine.resume_downloads();
    for (const auto& [request, shown] : entries) {
        ASSERT_TRUE(test::wait_for([&] { return !engine.is_running(request.id); }));
        EXPECT_EQ(queue_entry(request.file_id)["error"], "Unsafe name from peer: " + shown);
        for (const auto& s : engine.session_downloads()) {
            if (s.id != request.id) continue;
            EXPECT_EQ(s.row.status, "Error: Unsafe name from peer: " + shown);
        }
    }
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_EQ(read_file(box / "outside" / "secret.txt"), "keep");
    EXPECT_TRUE(files_beneath(box / "dest").empty());
}

// Someone swaps a folder the download wrote into for a link to another folder, then the
// download is cancelled: the file beyond the link is not what it wrote, and it stays.
TEST_F(DownloadEngineTest, CancelDeletesNothingThroughALinkPutInPlaceOfItsFolder) {
    box.write("outside/a.txt", "keep");
    // The last four bytes are b.txt's and are held back for up to a minute. a.txt thus arrives
    // while the transfer still runs, which leaves time to swap its folder and then cancel.
    const std::string reply = folder_reply({{"sub/a.txt", "aaaa"}, {"b.txt", "bbbb"}});
    peer.set_reply({{reply.substr(0, reply.size() - 4), reply.substr(reply.size() - 4)},
                    std::chrono::seconds(60)});
    const TransferRequest request = add_entry("folder", "f", "f_1");
    engine.start_transfer(request);
    const fs::path sub = box / "dest" / "f" / "sub";
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(sub / "a.txt"); }));
    fs::remove_all(sub);
    fs::create_symlink(box / "outside", sub);

    // Cancelling deletes what the download wrote, by path beneath the chosen folder. sub/a.txt now
    // leads to outside/a.txt, so the deletion must fail and be logged rather than follow the link.
    engine.cancel_download(request.id);
    // The queue says "Cancelled" before the files go; the log line comes after the try.
    ASSERT_TRUE(test::wait_for([&] {
        return log_text().find("WARNING - Could not delete " + (sub / "a.txt").string()) !=
               std::string::npos;
    }));
    EXPECT_EQ(queue_entry("f_1")["error"], "Cancelled");
    EXPECT_EQ(read_file(box / "outside" / "a.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(sub));
}

TEST_F(DownloadEngineTest, FolderStreamEndingEarlyLeavesLaterEntriesUntouched) {
    // The body is cut to 6 of 12 bytes: aaaa fills a.txt, bb begins b.txt, and c.txt must not even
    // be created, as an empty file could pass for one that arrived.
    peer.set_reply(
        {{folder_reply({{"a.txt", "aaaa"}, {"b.txt", "bbbb"}, {"c.txt", "cccc"}}, 6)}, {}});
    download_folder();
    EXPECT_EQ(rows["f"], "Incomplete");
    EXPECT_EQ(read_file(box / "dest" / "f" / "a.txt"), "aaaa");
    EXPECT_EQ(read_file(box / "dest" / "f" / "b.txt"), "bb");
    EXPECT_FALSE(fs::exists(box / "dest" / "f" / "c.txt"));
    EXPECT_EQ(queue_entry("f_1")["error"], "Incomplete download");
    EXPECT_NE(log_text().find("WARNING - Download incomplete: 6/12 bytes"), std::string::npos);
    settle();
    EXPECT_TRUE(desktop.calls_of("info").empty());
}

// The times of a folder's entries are recorded while the folder is unfinished and dropped once it
// completes. If the folder existed before the transfer none are recorded, since files already in
// it may not belong to the times this manifest tells.
TEST_F(DownloadEngineTest, FolderFilledFromEmptyRecordsTheEntriesTimesUntilItCompletes) {
    // Builds a reply whose entries are two bytes each, named 0.txt, 1.txt and so on, with a body
    // that may be cut. In the first case 3 of 6 bytes come; 0.txt has time 11, 1.txt tells none
    // and 2.txt tells text, so {"0.txt": 11} is recorded.
    const auto reply = [](const std::vector<std::string>& times, std::size_t body) {
        Json manifest = Json::array();
        for (std::size_t i = 0; i < times.size(); ++i) {
            Json entry = Json::object({{"path", fmt::format("/share/f/{}.txt", i)},
                                       {"relative_path", fmt::format("{}.txt", i)},
                                       {"size", 2}});
            if (!times[i].empty()) entry["modified_ns"] = Json::parse(times[i]);
            manifest.push_back(entry);
        }
        const Json header = Json::object({{"type", "folder"},
                                          {"name", "f"},
                                          {"total_files", times.size()},
                                          {"total_size", 2 * times.size()},
                                          {"files", manifest}});
        return framed_reply(wire::dumps(header), std::string(body, 'x'));
    };
    struct Case {
        const char* what;
        std::vector<std::string> times;  // each entry's `modified_ns`; empty: not told
        std::size_t body;                // bytes the peer sends before it closes
        bool folder_there;               // the local folder exists before the transfer
        Json recorded;                   // the queue entry's `announced_modified_ns`
    };
    const Case cases[] = {
        {"cut short", {"11", "", "\"x\""}, 3, false, Json{{"0.txt", 11}}},
        {"a peer that never tells", {"", ""}, 3, false, nullptr},
        {"files already there", {"11", "12"}, 3, true, nullptr},
        {"completed", {"11", "12"}, 4, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(box / "dest" / "f");
        if (c.folder_there) fs::create_directories(box / "dest" / "f");
        peer.set_reply({{reply(c.times, c.body)}, {}});
        download_folder();
        const Json entry = queue_entry("f_1");
        // The transfer is whole when body reaches two bytes for each entry: 4 == 2 * 2 in the last
        // case, against 3 of 6 or 3 of 4 in the others.
        EXPECT_EQ(entry["status"], c.body == 2 * c.times.size() ? "completed" : "error");
        EXPECT_EQ(entry["announced_size"], 2 * c.times.size());
        EXPECT_EQ(entry.contains("announced_modified_ns") ? entry["announced_modified_ns"] : Json(),
                  c.recorded);
        remove_entries();
    }
}

TEST_F(DownloadEngineTest, FolderEntryUnderAFileFailsTheTransferInsideTheFolder) {
    // a arrives as a file, so a/b.txt would need a folder of the same name. Unlike an unsafe name,
    // which is skipped, this local failure ends the transfer: c.txt, later in the manifest, is not
    // written.
    peer.set_reply({{folder_reply({{"a", "file"}, {"a/b.txt", "under"}, {"c.txt", "c"}})}, {}});
    download_folder();
    EXPECT_TRUE(rows["f"].starts_with("Error: Not a directory")) << rows["f"];
    EXPECT_EQ(queue_entry("f_1")["status"], "error");
    EXPECT_EQ(files_beneath(box / "dest"), (std::vector<std::string>{"f/", "f/a"}));
}

// The whole manifest is checked before the folder is made, so one bad entry leaves nothing behind.
// In the last header each size fits a signed 64-bit number but their sum does not, so the total
// has to be checked too.
TEST_F(DownloadEngineTest, MalformedManifestsAreInvalidBeforeAnythingIsWritten) {
    const std::vector<std::string> headers = {
        "{\"type\": \"folder\", \"files\": [{\"relative_path\": \"a\", \"size\": -1}]}",
        "{\"type\": \"folder\", \"files\": [{\"relative_path\": \"a\", \"size\": 2.5}]}",
        "{\"type\": \"folder\", \"files\": [{\"relative_path\": \"a\"}]}",
        "{\"type\": \"folder\", \"files\": [{\"size\": 1}]}",
        "{\"type\": \"folder\", \"files\": [\"a\"]}",
        "{\"type\": \"folder\", \"files\": {\"a\": 1}}",
        "{\"type\": \"folder\", \"files\": [{\"relative_path\": \"a\", \"size\": "
        "9223372036854775807}, {\"relative_path\": \"b\", \"size\": 9223372036854775807}]}",
    };
    for (const auto& header : headers) {
        SCOPED_TRACE(header);
        rows.clear();
        peer.set_reply({{framed_reply(header), "ab"}, {}});
        download_folder();
        EXPECT_EQ(rows["f"], "Error: Invalid response");
        EXPECT_FALSE(fs::exists(box / "dest" / "f"));
        remove_entries();
    }
}

TEST_F(DownloadEngineTest, StatusUpdatesAreCoalescedPerRowAndTheLastTextWins) {
    const DownloadId one{1}, two{2};
    names[one] = "one";
    names[two] = "two";
    // The test's thread waits in join while the worker makes 10,000 updates per row, so no event
    // is processed in between. What is pending for a row must be a single event that delivers the
    // latest text, which makes two updates for 20,000 calls.
    std::thread worker([&] {
        for (int i = 0; i < 10000; ++i) {
            engine.update_download_status(one, fmt::format("Downloading... {}", i));
            engine.update_download_status(two, fmt::format("t{}", i));
        }
    });
    worker.join();
    settle();
    EXPECT_EQ(row_updates, 2);
    EXPECT_EQ(rows["one"], "Downloading... 9999");
    EXPECT_EQ(rows["two"], "t9999");

    engine.set_view_present(false);
    engine.update_download_status(one, "dropped");
    settle();
    EXPECT_EQ(rows["one"], "Downloading... 9999");
}

TEST_F(DownloadEngineTest, ResumesExactlyThePendingAndDownloadingEntries) {
    // Both requests get this file reply, which does not fit the folder d, so for d the request is
    // checked and not its outcome.
    peer.set_reply({{framed_reply(file_header("2")), "ok"}, {}});
    auto entry = [&](const std::string& id, const std::string& type, const std::string& status) {
        Json e = make_queue_entry({id, type, id, "/share/" + id, (box / "dest" / id).string(),
                                   "127.0.0.1", peer.port(), "2026-12-20 21:00:00", 2});
        e["status"] = status;
        return e;
    };
    // Fifth in the queue, without a port to connect to. It is skipped with a warning that counts
    // from 1, and the file must keep it as it was, at index 4 below.
    Json broken = entry("broken", "file", "pending");
    broken.erase("peer_port");
    // The type link is neither file nor folder; the entry is passed over without a warning.
    Json other_type = entry("other", "file", "pending");
    other_type["type"] = "link";
    const Json queue = Json::array(
        {entry("p", "file", "pending"), entry("d", "folder", "downloading"),
         entry("c", "file", "completed"), entry("e", "file", "error"), broken, other_type});
    box.write("downloads_queue.json", queue.dump(2));
    store.load_download_queue();
    engine.resume_downloads();
    ASSERT_TRUE(test::wait_for([&] { return engine.running_transfers() == 0; }));
    ASSERT_TRUE(test::wait_for([&] { return peer.requests().size() == 2; }));
    auto requests = peer.requests();
    // The two transfers run in the background and their requests may arrive in either order.
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (std::vector<std::string>{
                            "{\"command\": \"download\", \"file_path\": \"/share/p\", "
                            "\"offset\": 0}",
                            "{\"command\": \"download_folder\", \"folder_path\": \"/share/d\", "
                            "\"modified_ns\": true}"}));
    EXPECT_EQ(queue_entry("p")["status"], "completed");
    EXPECT_EQ(queue_entry("c")["status"], "completed");
    EXPECT_EQ(queue_entry("e")["status"], "error");
    const std::string logged = log_text();
    EXPECT_NE(logged.find("WARNING - Download queue entry 5 has no usable peer_port; not resumed"),
              std::string::npos);
    EXPECT_EQ(logged.find("queue entry 6"), std::string::npos);
    // The broken entry stays in the file as it was.
    const auto saved = Json::parse(read_file(box / "downloads_queue.json"));
    EXPECT_EQ(saved[4], broken);
}

TEST_F(DownloadEngineTest, StopWakesATransferWaitingOnASilentPeer) {
    // Three of ten bytes come and the rest is held back for 20 s, so the transfer is left waiting
    // for data.
    peer.set_reply({{framed_reply(file_header("10")), "abc", "never"}, std::chrono::seconds(20)});
    engine.start_transfer(add_entry("file", "a.txt", "a.txt_1"));
    ASSERT_TRUE(test::wait_for([&] { return peer.requests().size() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    // stop must wake that wait and see the transfer end: returning within 5 s shows that it did
    // not sit out the 20, and no transfer may be left running after it.
    engine.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(engine.running_transfers(), 0u);
}

}  // namespace
}  // namespace zandrel::downloads
