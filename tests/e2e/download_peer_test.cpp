// Downloads through the real engine from the real peer file server on loopback: files and
// folders byte for byte, the peer's refusals, a peer that goes away mid-file, the real client
// program as the peer, killed while bytes are flowing, and 500 downloads at once.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "base/app_log.h"
#include "downloads/download_engine.h"
#include "fixtures/child_process.h"
#include "fixtures/download_parts.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/peer_relay.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/status_by_name.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"
#include "peer/peer_file_server.h"

namespace zandrel::downloads {
namespace {

namespace fs = std::filesystem;
using test::files_beneath;
using test::random_bytes;
using test::read_file;

// The downloading side: the engine with its queue and history in the sandbox, and the
// Downloads rows as the view would show them.
class DownloadingTest : public ::testing::Test, protected test::DownloadParts {
  protected:
    // Runs before a derived fixture's SetUp, so the log file, the destination folder and the row
    // tracking are ready before any server or transfer starts.
    DownloadingTest() {
        log::configure((box / "p2p_client.log").string());
        fs::create_directories(box / "dest");
        engine.set_view_present(true);
        test::keep_status_by_name(engine, store, rows);
    }
    // The engine is stopped before the log is closed, so its transfers no longer write to it. It
    // also has to happen in this body: rows belongs to this class and is destroyed before the
    // engine, which lives in a base.
    ~DownloadingTest() override {
        engine.stop();
        log::close_file();
    }

    // Gives a copy of the entry, or a JSON null when there is none. Asking the null for "status"
    // yields another null, which equals no text, so a wait on a missing entry simply goes on
    // waiting.
    Json queue_entry(const std::string& file_id) const {
        for (const auto& e : store.download_queue())
            if (e["file_id"] == file_id) return e;
        return {};
    }

    test::StatusByName rows;
};

class DownloadFromPeerTest : public DownloadingTest {
  protected:
    void SetUp() override {
        fs::create_directories(box / "share");
        // Port 0 lets the system pick a free port. The number is known only once binding has
        // finished, hence the wait before it is read.
        serving.client_port = 0;
        serving.shared_folders.replace({(box / "share").string()});
        server.start();
        ASSERT_TRUE(test::wait_for([&] { return server.bind_finished(); }));
        port = server.listening_port();
    }
    void TearDown() override {
        // The downloading side stops first, so that no running transfer takes the server's end for
        // a peer that went away. The base destructor stops the engine once more.
        engine.stop();
        server.stop();
    }

    // Starts a download of a shared path as the results view would, on a thread of its own.
    void start(const std::string& shared, bool folder) {
        engine.start_transfer(enqueue(shared, folder));
    }
    // Through another port than the server's own when a relay stands in front of it.
    TransferRequest enqueue(const std::string& shared, bool folder, int via = 0) {
        const std::string name = fs::path(shared).filename().string();
        const std::string local = (box / "dest" / name).string();
        const int peer_port = via ? via : port;
        const DownloadId id = store.append_to_download_queue(
            make_queue_entry({name + "_1", folder ? "folder" : "file", name, shared, local,
                              "127.0.0.1", peer_port, "2026-12-20 21:00:00", 0}));
        return {folder, "127.0.0.1", peer_port, shared, local, name, name + "_1", id};
    }
    bool finished(const std::string& name) {
        return test::wait_for([&] {
            const auto s = queue_entry(name + "_1")["status"];
            return s == "completed" || s == "error";
        });
    }

    ClientState serving;
    peer::PeerFileServer server{serving};
    int port = 0;
};

TEST_F(DownloadFromPeerTest, FilesArriveByteForByte) {
    const std::string big = random_bytes(3'000'000, 7);
    box.write("share/docs/big.bin", big);
    box.write("share/empty.txt", "");
    start((box / "share" / "docs" / "big.bin").string(), false);
    start((box / "share" / "empty.txt").string(), false);
    ASSERT_TRUE(finished("big.bin"));
    ASSERT_TRUE(finished("empty.txt"));
    EXPECT_EQ(read_file(box / "dest" / "big.bin"), big);
    EXPECT_TRUE(fs::exists(box / "dest" / "empty.txt"));
    EXPECT_EQ(fs::file_size(box / "dest" / "empty.txt"), 0u);
    // The queue's status is not proof that the row and the box have followed, so each gets a wait
    // of its own.
    ASSERT_TRUE(test::wait_for(
        [&] { return rows["big.bin"] == "Completed" && rows["empty.txt"] == "Completed"; }));
    EXPECT_EQ(store.download_history().size(), 2u);
    ASSERT_TRUE(test::wait_for([&] { return desktop.calls_of("info").size() == 2; }));
}

TEST_F(DownloadFromPeerTest, FolderArrivesWithNestedSubfoldersAndEmptyFolders) {
    box.write("share/album/cover.jpg", random_bytes(5000, 1));
    box.write("share/album/disc1/01.flac", random_bytes(200'000, 2));
    box.write("share/album/disc1/notes/a.txt", "notes");
    box.write("share/album/disc2/zero.bin", "");
    fs::create_directories(box / "share" / "album" / "nothing_here");
    fs::create_directories(box / "share" / "vacant");
    start((box / "share" / "album").string(), true);
    start((box / "share" / "vacant").string(), true);
    ASSERT_TRUE(finished("album"));
    ASSERT_TRUE(finished("vacant"));
    EXPECT_EQ(queue_entry("album_1")["status"], "completed");
    // Empty subfolders travel as nothing: the manifest lists files only.
    EXPECT_EQ(files_beneath(box / "dest" / "album"),
              (std::vector<std::string>{"cover.jpg", "disc1/", "disc1/01.flac", "disc1/notes/",
                                        "disc1/notes/a.txt", "disc2/", "disc2/zero.bin"}));
    // The same size and seed give the same bytes again, so the original need not be kept.
    EXPECT_EQ(read_file(box / "dest" / "album" / "disc1" / "01.flac"), random_bytes(200'000, 2));
    // The requested folder itself is created even when its manifest has no files, unlike the empty
    // subfolder above.
    EXPECT_TRUE(fs::is_directory(box / "dest" / "vacant"));
    EXPECT_TRUE(files_beneath(box / "dest" / "vacant").empty());
    ASSERT_TRUE(test::wait_for([&] { return rows["album"] == "Completed"; }));
    // Only single files enter the history; neither of the two folders does.
    EXPECT_TRUE(store.download_history().empty());
}

TEST_F(DownloadFromPeerTest, RefusalsAreInvalidResponses) {
    box.write("private/secret.txt", "no");
    // A file that exists outside the shared folder, a file that does not exist and a folder that
    // does not exist. All three must end with the same error text.
    start((box / "private" / "secret.txt").string(), false);
    start((box / "share" / "missing.txt").string(), false);
    start((box / "share" / "gone").string(), true);
    for (const char* name : {"secret.txt", "missing.txt", "gone"}) {
        ASSERT_TRUE(finished(name));
        EXPECT_EQ(queue_entry(std::string(name) + "_1")["error"], "Invalid response from peer");
        ASSERT_TRUE(test::wait_for([&] { return rows[name] == "Error: Invalid response"; }));
    }
    EXPECT_FALSE(fs::exists(box / "dest" / "secret.txt"));
}

TEST_F(DownloadFromPeerTest, PeerGoingAwayMidFileLeavesAFailedEntryAndThePartialFile) {
    box.write("share/slow.bin", random_bytes(2'000'000, 3));
    serving.upload_speed_limit = 256;  // KB/s: the transfer takes several seconds
    start((box / "share" / "slow.bin").string(), false);
    ASSERT_TRUE(test::wait_for([&] {
        // The file may not exist yet. On an error file_size returns the largest possible value,
        // which would pass the size test, so the error code has to be checked as well.
        std::error_code ec;
        const auto size = fs::file_size(box / "dest" / "slow.bin", ec);
        return !ec && size > 100'000;
    }));
    server.stop();
    ASSERT_TRUE(finished("slow.bin"));
    EXPECT_EQ(queue_entry("slow.bin_1")["error"], "Incomplete download");
    // One ending, three wordings: "Incomplete download" in the queue, "Incomplete" in the row and
    // "Failed" in the history.
    ASSERT_TRUE(test::wait_for([&] { return rows["slow.bin"] == "Incomplete"; }));
    ASSERT_EQ(store.download_history().size(), 1u);
    EXPECT_EQ(store.download_history()[0]["status"], "Failed");
    const auto partial = fs::file_size(box / "dest" / "slow.bin");
    EXPECT_GT(partial, 100'000u);
    EXPECT_LT(partial, 2'000'000u);
    // What did arrive must be an exact beginning of the original, since a later attempt may build
    // on it.
    EXPECT_EQ(read_file(box / "dest" / "slow.bin"), random_bytes(2'000'000, 3).substr(0, partial));
}

TEST_F(DownloadFromPeerTest, FiveHundredConcurrentDownloadsGetExactBytes) {
    // Each file has its own size and seed, from 4,096 bytes for f0.bin to 4,096 + 499 * 401 =
    // 204,195 for f499.bin, so bytes that end up in the wrong file cannot go unnoticed.
    constexpr int downloads = 500;
    for (int i = 0; i < downloads; ++i)
        box.write(fmt::format("share/f{}.bin", i),
                  random_bytes(4096 + static_cast<std::size_t>(i) * 401, static_cast<unsigned>(i)));
    // Queued first, then started together: one burst of connections.
    std::vector<TransferRequest> requests;
    for (int i = 0; i < downloads; ++i)
        requests.push_back(enqueue((box / "share" / fmt::format("f{}.bin", i)).string(), false));
    for (const auto& r : requests) engine.start_transfer(r);
    ASSERT_TRUE(test::wait_for(
        [&] {
            // An error also ends an entry's turn, so one failed download does not hold the test
            // for the full three minutes; the loop below then names it.
            for (const auto& entry : store.download_queue())
                if (entry["status"] != "completed" && entry["status"] != "error") return false;
            return true;
        },
        std::chrono::minutes(3)));
    int exact = 0;
    for (int i = 0; i < downloads; ++i) {
        const auto name = fmt::format("f{}.bin", i);
        EXPECT_EQ(queue_entry(name + "_1")["status"], "completed") << name;
        // Counted rather than asserted one by one, so a failure reports how many files were exact.
        if (read_file(box / "dest" / name) == read_file(box / "share" / name)) ++exact;
    }
    EXPECT_EQ(exact, downloads);
    EXPECT_EQ(store.download_history().size(), static_cast<std::size_t>(downloads));
}

// The "download" requests for one shared file, as the server logged them: from the start
// (offset 0 or none), and from an offset.
struct Requests {
    // Requests without an offset. A resumed download adds to offsets instead, in the order the log
    // has them.
    int whole = 0;
    std::vector<std::uint64_t> offsets;
};
Requests requests_of(const std::string& log, const std::string& path) {
    Requests requests;
    const std::string marker = "File request: ";
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const auto start = at + marker.size();
        const Json request = Json::parse(log.substr(start, log.find('\n', start) - start));
        if (request.value("command", "") != "download" || request.value("file_path", "") != path)
            continue;
        const auto offset = request.value("offset", std::uint64_t{0});
        if (offset > 0)
            requests.offsets.push_back(offset);
        else
            ++requests.whole;
    }
    return requests;
}

// Rewrites bytes of a file in place, keeping its size, and moves its modification time on by a
// second, as an edit does (a second, so that even a coarse clock tells the times apart).
void edit_in_place(const fs::path& file, std::size_t at, const std::string& bytes) {
    const std::int64_t before = test::modified_ns(file);
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    test::set_modified_ns(file, before + 1'000'000'000);
}

TEST_F(DownloadFromPeerTest, PartialFileResumesOnlyWhereItAgreesWithThePeer) {
    constexpr std::uint64_t size = 1'000'000;
    const std::string content = random_bytes(size, 11);
    std::string flipped = content.substr(0, 600'000);
    flipped[599'000] = static_cast<char>(~flipped[599'000]);
    // The modification time the earlier attempt recorded: none (as every entry of a client from
    // before holds), the peer's file's, or another.
    enum class Recorded { none, peers, other };
    struct Case {
        std::string name;
        std::string local;                       // left by the earlier attempt
        std::optional<std::uint64_t> announced;  // what that attempt recorded
        Recorded recorded;
        std::vector<std::uint64_t> offsets;  // the offsets asked for
        int whole;                           // whole-file sends
    };
    const Case cases[] = {
        {"resumes.bin", content.substr(0, 600'000), size, Recorded::none, {600'000 - 65'536}, 0},
        {"complete.bin", content, size, Recorded::none, {size - 65'536}, 0},
        {"overlap_differs.bin", flipped, size, Recorded::none, {600'000 - 65'536}, 1},
        {"size_changed.bin",
         content.substr(0, 600'000),
         size - 1,
         Recorded::none,
         {600'000 - 65'536},
         1},
        {"longer_here.bin", content + "tail", size, Recorded::none, {}, 1},
        {"never_began.bin", content.substr(0, 600'000), std::nullopt, Recorded::none, {}, 1},
        {"short_partial.bin", content.substr(0, 1000), size, Recorded::none, {}, 1},
        {"same_time.bin", content.substr(0, 600'000), size, Recorded::peers, {600'000 - 65'536}, 0},
        // The peer's word on its file counts even where the bytes compared agree.
        {"other_time.bin",
         content.substr(0, 600'000),
         size,
         Recorded::other,
         {600'000 - 65'536},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shared = box.write("share/" + c.name, content);
        const std::int64_t peers_time = test::modified_ns(shared);
        box.write("dest/" + c.name, c.local);
        // The earlier attempt's entry as the queue file holds it at the next start.
        Json entry = make_queue_entry({c.name + "_1", "file", c.name, shared.string(),
                                       (box / "dest" / c.name).string(), "127.0.0.1", port,
                                       "2026-12-20 21:00:00", 0});
        entry["status"] = "downloading";
        if (c.announced) entry["announced_size"] = *c.announced;
        if (c.recorded != Recorded::none)
            entry["announced_modified_ns"] = peers_time + (c.recorded == Recorded::other ? 1 : 0);
        box.write("downloads_queue.json", Json::array({entry}).dump(2));
        store.load_download_queue();
        const QueuedDownload loaded = store.queue_entries().at(0);
        TransferRequest request = *transfer_request_of(loaded.entry, nullptr);
        request.id = loaded.id;
        engine.start_transfer(request);
        ASSERT_TRUE(finished(c.name));
        const Json done = queue_entry(c.name + "_1");
        EXPECT_EQ(done["status"], "completed");
        EXPECT_EQ(done["announced_size"], size);
        // Whatever began from byte 0 recorded the peer's time; a resumed entry kept its own.
        const Json expected_time =
            c.whole > 0 || c.recorded != Recorded::none ? Json(peers_time) : Json();
        EXPECT_EQ(done.contains("announced_modified_ns") ? done["announced_modified_ns"] : Json(),
                  expected_time);
        EXPECT_TRUE(read_file(box / "dest" / c.name) == content);
        log::flush();
        const Requests requests = requests_of(read_file(box / "p2p_client.log"), shared.string());
        EXPECT_EQ(requests.offsets, c.offsets);
        EXPECT_EQ(requests.whole, c.whole);
    }
}

TEST_F(DownloadFromPeerTest, ResumeStartsAgainWhenThePeersFileWasEditedInPlace) {
    const std::string content = random_bytes(2'000'000, 13);
    // Far before the bytes the resume compares, and the size stays.
    const std::string edit(100, 'E');
    std::string edited = content;
    edited.replace(1000, edit.size(), edit);
    struct Case {
        std::string name;
        test::PeerRelay::Peer peer;
        bool told;  // whether the peer tells modification times
    };
    const Case cases[] = {
        {"told.bin", test::PeerRelay::Peer::as_it_is, true},
        {"never_told.bin", test::PeerRelay::Peer::without_modification_times, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shared = box.write("share/" + c.name, content);
        test::PeerRelay relay(port, c.peer);
        serving.upload_speed_limit = 512;  // KB/s: about four seconds
        const TransferRequest request = enqueue(shared.string(), false, relay.port());
        engine.start_transfer(request);
        const auto local = box / "dest" / c.name;
        ASSERT_TRUE(test::wait_for([&] {
            std::error_code ec;
            return fs::file_size(local, ec) > 300'000 && !ec;
        }));
        engine.stop_download(request.id);
        ASSERT_TRUE(test::wait_for([&] { return !engine.is_running(request.id); }));
        const auto kept = fs::file_size(local);
        ASSERT_LT(kept, content.size());
        EXPECT_NE(rows[c.name], "Completed");
        const Json began = queue_entry(c.name + "_1");
        EXPECT_EQ(began.contains("announced_modified_ns"), c.told);

        edit_in_place(shared, 1000, edit);
        serving.upload_speed_limit = 0;
        ASSERT_TRUE(engine.run_download(request.id, "Resuming..."));
        ASSERT_TRUE(finished(c.name));
        ASSERT_TRUE(test::wait_for([&] { return rows[c.name] == "Completed"; }));
        log::flush();
        const Requests requests = requests_of(read_file(box / "p2p_client.log"), shared.string());
        EXPECT_EQ(requests.offsets, std::vector<std::uint64_t>{kept - 65'536});
        if (c.told) {
            // Told another time, the download starts again and ends as the peer's file.
            EXPECT_TRUE(read_file(local) == edited);
            EXPECT_EQ(requests.whole, 2);
            EXPECT_EQ(queue_entry(c.name + "_1")["announced_modified_ns"],
                      test::modified_ns(shared));
        } else {
            // Without the time, only the overlap is compared, as with every peer before: the
            // edit before it stays unseen.
            EXPECT_TRUE(read_file(local) == content);
            EXPECT_EQ(requests.whole, 1);
            EXPECT_FALSE(queue_entry(c.name + "_1").contains("announced_modified_ns"));
        }
    }
}

TEST_F(DownloadFromPeerTest, StoppedDownloadKeepsItsPartialFileAndRunsOnFromIt) {
    const std::string content = random_bytes(2'000'000, 12);
    const auto shared = box.write("share/paused.bin", content).string();
    serving.upload_speed_limit = 512;  // KB/s: about four seconds
    const TransferRequest request = enqueue(shared, false);
    engine.start_transfer(request);
    const auto local = box / "dest" / "paused.bin";
    ASSERT_TRUE(test::wait_for([&] {
        std::error_code ec;
        return fs::file_size(local, ec) > 300'000 && !ec;
    }));
    engine.stop_download(request.id);
    // stop_download can return while the transfer is still winding down. Waiting here keeps the
    // size read below from changing and the second run from overlapping the first.
    ASSERT_TRUE(test::wait_for([&] { return !engine.is_running(request.id); }));
    // Nothing is reported: the caller of a pause says what the row shows.
    EXPECT_EQ(queue_entry("paused.bin_1")["status"], "downloading");
    EXPECT_TRUE(store.download_history().empty());
    // Read after the transfer has ended, because the expected resume offset is worked out from it.
    const auto kept = fs::file_size(local);
    EXPECT_LT(kept, content.size());

    serving.upload_speed_limit = 0;
    // Starts again from the queue entry alone, found by its id; the request made above is not
    // passed a second time.
    ASSERT_TRUE(engine.run_download(request.id, "Resuming..."));
    ASSERT_TRUE(finished("paused.bin"));
    EXPECT_EQ(queue_entry("paused.bin_1")["status"], "completed");
    EXPECT_TRUE(read_file(local) == content);
    log::flush();
    const Requests requests = requests_of(read_file(box / "p2p_client.log"), shared);
    EXPECT_EQ(requests.whole, 1);
    // If 400,000 bytes were kept, the offset is 334,464. The wait for more than 300,000 bytes
    // ensures there is enough for the overlap. The one whole request is the first attempt's.
    EXPECT_EQ(requests.offsets, std::vector<std::uint64_t>{kept - 65'536});
}

TEST_F(DownloadFromPeerTest, InterruptedFolderFetchesOnlyTheEntriesItLacksOrThatChanged) {
    constexpr int files = 50;
    constexpr std::uint64_t size = 100'000;
    for (int i = 0; i < files; ++i)
        box.write(fmt::format("share/album/{:02}.bin", i),
                  random_bytes(size, static_cast<unsigned>(100 + i)));
    serving.upload_speed_limit = 1000;  // KB/s: the folder takes about five seconds
    const TransferRequest request = enqueue((box / "share" / "album").string(), true);
    engine.start_transfer(request);
    const auto whole_local_files = [&] {
        std::vector<std::string> whole;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(box / "dest" / "album", ec))
            if (e.is_regular_file() && e.file_size() == size)
                whole.push_back(e.path().filename().string());
        return whole;
    };
    const auto local_files = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(box / "dest" / "album", ec))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(
        test::wait_for([&] { return local_files() >= files / 2; }, std::chrono::seconds(30)));
    engine.stop();  // as when the client ends mid-folder
    const std::size_t had = local_files();
    ASSERT_LT(had, static_cast<std::size_t>(files));
    // Bytes taken, for the Downloads view's columns: every whole entry and part of the last.
    ASSERT_TRUE(engine.progress_of(request.id));
    EXPECT_GE(engine.progress_of(request.id)->have, (had - 1) * size);
    EXPECT_EQ(engine.progress_of(request.id)->size, files * size);
    // An entry that arrived whole is edited at the peer before the bytes a resume compares.
    const std::string changed = whole_local_files().at(0);
    edit_in_place(box / "share" / "album" / changed, 10, "changed");
    serving.upload_speed_limit = 0;

    std::string refusal;
    ASSERT_TRUE(engine.run_download(request.id, "Retrying...", &refusal)) << refusal;
    ASSERT_TRUE(test::wait_for([&] { return queue_entry("album_1")["status"] == "completed"; }));
    log::flush();
    const std::string log = read_file(box / "p2p_client.log");
    int whole_after = 0;
    int verified = 0;
    for (int i = 0; i < files; ++i) {
        const auto name = fmt::format("{:02}.bin", i);
        const auto shared = (box / "share" / "album" / name).string();
        EXPECT_TRUE(read_file(box / "dest" / "album" / name) == read_file(shared)) << name;
        const Requests requests = requests_of(log, shared);
        // The first attempt asked for the folder only; what the retry fetched whole is what
        // was missing or changed, everything else it only checked or finished.
        whole_after += requests.whole;
        verified += static_cast<int>(requests.offsets.size());
        if (name == changed) {
            EXPECT_EQ(requests.offsets.size(), 1u);
            EXPECT_EQ(requests.whole, 1);
        }
    }
    // The changed entry was checked, then fetched whole.
    EXPECT_EQ(whole_after + verified, files + 1);
    // The entry cut at the stop is resumed, or fetched whole when it held too little.
    EXPECT_LE(whole_after, files - static_cast<int>(had) + 2);
    EXPECT_GE(verified, static_cast<int>(had) - 1);
    EXPECT_EQ(files_beneath(box / "dest" / "album").size(), static_cast<std::size_t>(files));
    // The kept entries count with the fetched ones.
    EXPECT_EQ(engine.progress_of(request.id)->have, files * size);
    // A finished folder keeps no entry times in the queue file.
    EXPECT_FALSE(queue_entry("album_1").contains("announced_modified_ns"));
}

// A download from the real client program sharing a folder under an upload limit, so the
// transfer takes seconds; the program is killed (SIGKILL) once the entry at `cut`, in the
// order the peer streams them, has some bytes on disk.
struct KilledPeerCase {
    // Used as the end of the test's name, so it must be a valid name part and differ from the
    // other cases'.
    const char* label;
    std::string item;  // the shared file or folder, under share/
    bool folder;
    std::vector<std::size_t> sizes;  // of the folder's files, or of the file
    // An index into the streamed list, not into the file names: which file it means depends on the
    // directory's order. For a single file it is 0.
    std::size_t cut;
};

// Found by GoogleTest through the parameter's namespace. Without it a failing case would be shown
// as raw bytes.
void PrintTo(const KilledPeerCase& c, std::ostream* os) { *os << c.label; }

// The sharing side is the client program in a process of its own, since only a process can be
// killed outright. SetUp writes the files, starts the program on a second thread and learns its
// port; the test body then downloads, kills it and looks at what is left.
class PeerKilledTest : public DownloadingTest,
                       public ::testing::WithParamInterface<KilledPeerCase> {
  protected:
    void SetUp() override {
        const auto& c = GetParam();
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const std::string name = c.folder ? fmt::format("{}/{}.bin", c.item, i) : c.item;
            // The seed changes with the index, so files of equal size still differ and an entry
            // written under the wrong name is caught.
            box.write("share/" + name, random_bytes(c.sizes[i], static_cast<unsigned>(i + 1)));
        }
        // The order of the peer's folder stream is its directory's, as listed here.
        if (c.folder)
            for (const auto& e : fs::directory_iterator(box / "share" / c.item))
                streamed.push_back(fs::relative(e.path(), box / "share").string());
        else
            streamed.push_back(c.item);

        box.write("peer/client_settings.ini",
                  fmt::format("[Client]\nnickname = Sharer\nclient_port = {}\n"
                              "shared_folders = {}\nupload_speed_limit = 256\n",
                              free_port(), (box / "share").string()));
        test::ProcessOptions o;
        o.args = {ZANDREL_CLIENT_PATH};
        o.working_dir = (box / "peer").string();
        o.extra_env = {"QT_QPA_PLATFORM=offscreen",
                       "ZANDREL_IP_ECHO_URLS=", "ZANDREL_ROUTE_PROBE_ADDRESS=127.0.0.1",
                       "ZANDREL_HTTP_FIRST_PORT=0"};
        // Limits how long the program can run if a test never gets to kill it.
        o.timeout = std::chrono::seconds(90);
        o.control = &peer;
        // run_process returns only when the program has ended, so it needs a thread of its own.
        // The options are copied into it, but control points at the fixture's member, so TearDown
        // has to wait for the run before the fixture goes.
        peer_run = std::async(std::launch::async, [o] { return test::run_process(o); });
        // Without a gateway the program moves to a random port before it listens, so the port
        // is read from its log.
        const std::string marker = "File server running on port ";
        ASSERT_TRUE(peer.wait_for_output(marker, std::chrono::seconds(30))) << peer.out();
        const std::string out = peer.out();
        // stoi stops at the first character that is not a digit, so the rest of the output does no
        // harm.
        port = std::stoi(out.substr(out.find(marker) + marker.size()));
    }
    void TearDown() override {
        // Also runs when SetUp gave up half-way, so that no program is left behind. The future is
        // no longer valid once the test has taken its result, and was never valid if the program
        // was not started.
        peer.send(SIGKILL);
        if (peer_run.valid()) peer_run.get();
    }

    // Port 0 makes the system choose. The listener closes on return, which frees the number for
    // the program's settings.
    static int free_port() {
        auto probe = net::TcpListener::bind("127.0.0.1", 0);
        return probe.port();
    }
    fs::path local(const std::string& entry) const { return box / "dest" / entry; }
    // A missing file counts as 0 bytes, so a wait for a size can begin before the transfer has
    // created anything.
    std::uint64_t local_size(const std::string& entry) const {
        std::error_code ec;
        const auto size = fs::file_size(local(entry), ec);
        return ec ? 0 : size;
    }

    test::ProcessControl peer;
    std::future<test::ProcessResult> peer_run;
    int port = 0;
    std::vector<std::string> streamed;  // the entries' paths under share/, as streamed
};

// The kill has to fall inside the entry at cut. Entries before it must then be whole, that entry
// must be a true beginning of its original, and later ones must not exist. With four files and cut
// 1, that is one whole file, one partial file and two absent ones. For a single file only the
// partial one remains.
TEST_P(PeerKilledTest, LeavesAnIncompleteDownloadWithWholeEntriesBeforeTheCut) {
    const auto& c = GetParam();
    const std::string shared = (box / "share" / c.item).string();
    const DownloadId id = store.append_to_download_queue(
        make_queue_entry({"id_1", c.folder ? "folder" : "file", c.item, shared,
                          local(c.item).string(), "127.0.0.1", port, "2026-12-20 21:00:00", 0}));
    engine.start_transfer(
        {c.folder, "127.0.0.1", port, shared, local(c.item).string(), c.item, "id_1", id});
    // 50,000 bytes are a small part of the 600,000 or 2,000,000 the entry has. At 256 KB/s about
    // two seconds or more of it are still to come, which leaves time for the kill to arrive.
    ASSERT_TRUE(test::wait_for([&] { return local_size(streamed[c.cut]) > 50'000; },
                               std::chrono::seconds(30)));
    peer.send(SIGKILL);
    // Waits until the process is really gone. A status of -1 stands for an end by signal; any
    // other value would mean that the program left before it was killed and the test proved
    // nothing.
    const auto peer_end = peer_run.get();
    EXPECT_EQ(peer_end.exit_status, -1) << "the peer ended by itself";

    ASSERT_TRUE(test::wait_for([&] { return rows[c.item] == "Incomplete"; })) << rows[c.item];
    const Json entry = store.download_queue()[0];
    EXPECT_EQ(entry["status"], "error");
    EXPECT_EQ(entry["error"], "Incomplete download");
    const auto history = store.download_history();
    if (c.folder) {
        EXPECT_TRUE(history.empty());
    } else {
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0]["status"], "Failed");
    }

    // The listing marks folders with a trailing slash, so the album itself is an entry. For a
    // single file this line is the whole expected tree.
    std::vector<std::string> expected_tree = {c.folder ? c.item + "/" : c.item};
    for (std::size_t i = 0; i < streamed.size(); ++i) {
        const std::string original = read_file(box / "share" / streamed[i]);
        if (i < c.cut) {
            EXPECT_EQ(read_file(local(streamed[i])), original) << streamed[i];
        } else if (i == c.cut) {
            const std::string partial = read_file(local(streamed[i]));
            // Strictly smaller: a complete entry here would mean that the kill came too late to
            // cut it.
            EXPECT_LT(partial.size(), original.size());
            EXPECT_EQ(partial, original.substr(0, partial.size())) << streamed[i];
        } else {
            EXPECT_FALSE(fs::exists(local(streamed[i]))) << streamed[i];
        }
        // Entries past the cut are left out because they must not exist. A single file is in the
        // list already and must not be added twice.
        if (c.folder && i <= c.cut) expected_tree.push_back(streamed[i]);
    }
    // The entries were added in the peer's streaming order, which need not be alphabetical.
    // Comparing the complete listing also shows that nothing else was left under dest.
    std::sort(expected_tree.begin(), expected_tree.end());
    EXPECT_EQ(files_beneath(box / "dest"), expected_tree);
}

// The folder is cut in its second entry, so the case covers a whole, a partial and an unstarted
// file in one run. The last argument names the tests after the labels instead of numbering them.
INSTANTIATE_TEST_SUITE_P(
    MidTransfer, PeerKilledTest,
    ::testing::Values(KilledPeerCase{"File", "slow.bin", false, {2'000'000}, 0},
                      KilledPeerCase{
                          "Folder", "album", true, {600'000, 600'000, 600'000, 600'000}, 1}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace zandrel::downloads
