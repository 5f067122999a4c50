// Downloads through the real engine from the real peer file server on loopback: files and
// folders byte for byte, the peer's refusals, and a peer that goes away mid-file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/app_log.h"
#include "downloads/download_engine.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "peer/peer_file_server.h"

namespace zandrel::downloads {
namespace {

namespace fs = std::filesystem;
using test::random_bytes;
using test::read_file;

std::vector<std::string> tree_of(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        out.push_back(fs::relative(e.path(), folder).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

class DownloadFromPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::configure((box / "p2p_client.log").string());
        fs::create_directories(box / "share");
        fs::create_directories(box / "dest");
        serving.client_port = 0;
        serving.shared_folders.replace({(box / "share").string()});
        server.start();
        ASSERT_TRUE(test::wait_for([&] { return server.bind_finished(); }));
        port = server.listening_port();
        engine.set_view_present(true);
        QObject::connect(&engine, &DownloadEngine::download_status_changed, &engine,
                         [this](const QString& name, const QString& status) {
                             rows[name.toStdString()] = status.toStdString();
                         });
    }
    void TearDown() override {
        engine.stop();
        server.stop();
        log::close_file();
    }

    Json queue_entry(const std::string& file_id) const {
        for (const auto& e : store.download_queue())
            if (e["file_id"] == file_id) return e;
        return {};
    }
    // Starts a download of a shared path as the results view would, on a thread of its own.
    void start(const std::string& shared, bool folder) {
        enqueue(shared, folder);
        start_transfer(shared, folder);
    }
    void enqueue(const std::string& shared, bool folder) {
        const std::string name = fs::path(shared).filename().string();
        store.append_to_download_queue(make_queue_entry(
            {name + "_1", folder ? "folder" : "file", name, shared, (box / "dest" / name).string(),
             "127.0.0.1", port, "2026-12-20 21:00:00", 0}));
    }
    void start_transfer(const std::string& shared, bool folder) {
        const std::string name = fs::path(shared).filename().string();
        engine.start_transfer(
            {folder, "127.0.0.1", port, shared, (box / "dest" / name).string(), name, name + "_1"});
    }
    bool finished(const std::string& name) {
        return test::wait_for([&] {
            const auto s = queue_entry(name + "_1")["status"];
            return s == "completed" || s == "error";
        });
    }

    test::Sandbox box;
    ClientState serving;
    peer::PeerFileServer server{serving};
    int port = 0;
    ClientState state;
    ClientPaths paths{box.str()};
    test::FakeDesktop desktop;
    DownloadStore store{(box / "downloads_queue.json").string(),
                        (box / "download_history.json").string()};
    DownloadEngine engine{state, paths, desktop, store, [] {}};
    std::map<std::string, std::string> rows;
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
    EXPECT_EQ(tree_of(box / "dest" / "album"),
              (std::vector<std::string>{"cover.jpg", "disc1/", "disc1/01.flac", "disc1/notes/",
                                        "disc1/notes/a.txt", "disc2/", "disc2/zero.bin"}));
    EXPECT_EQ(read_file(box / "dest" / "album" / "disc1" / "01.flac"), random_bytes(200'000, 2));
    EXPECT_TRUE(fs::is_directory(box / "dest" / "vacant"));
    EXPECT_TRUE(tree_of(box / "dest" / "vacant").empty());
    ASSERT_TRUE(test::wait_for([&] { return rows["album"] == "Completed"; }));
    EXPECT_TRUE(store.download_history().empty());
}

TEST_F(DownloadFromPeerTest, RefusalsAreInvalidResponses) {
    box.write("private/secret.txt", "no");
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
        std::error_code ec;
        const auto size = fs::file_size(box / "dest" / "slow.bin", ec);
        return !ec && size > 100'000;
    }));
    server.stop();
    ASSERT_TRUE(finished("slow.bin"));
    EXPECT_EQ(queue_entry("slow.bin_1")["error"], "Incomplete download");
    ASSERT_TRUE(test::wait_for([&] { return rows["slow.bin"] == "Incomplete"; }));
    ASSERT_EQ(store.download_history().size(), 1u);
    EXPECT_EQ(store.download_history()[0]["status"], "Failed");
    const auto partial = fs::file_size(box / "dest" / "slow.bin");
    EXPECT_GT(partial, 100'000u);
    EXPECT_LT(partial, 2'000'000u);
    EXPECT_EQ(read_file(box / "dest" / "slow.bin"), random_bytes(2'000'000, 3).substr(0, partial));
}

TEST_F(DownloadFromPeerTest, FiveHundredConcurrentDownloadsGetExactBytes) {
    constexpr int downloads = 500;
    for (int i = 0; i < downloads; ++i)
        box.write(fmt::format("share/f{}.bin", i),
                  random_bytes(4096 + static_cast<std::size_t>(i) * 401, static_cast<unsigned>(i)));
    // Queued first, then started together: one burst of connections.
    for (int i = 0; i < downloads; ++i)
        enqueue((box / "share" / fmt::format("f{}.bin", i)).string(), false);
    for (int i = 0; i < downloads; ++i)
        start_transfer((box / "share" / fmt::format("f{}.bin", i)).string(), false);
    ASSERT_TRUE(test::wait_for(
        [&] {
            for (const auto& entry : store.download_queue())
                if (entry["status"] != "completed" && entry["status"] != "error") return false;
            return true;
        },
        std::chrono::minutes(3)));
    int exact = 0;
    for (int i = 0; i < downloads; ++i) {
        const auto name = fmt::format("f{}.bin", i);
        EXPECT_EQ(queue_entry(name + "_1")["status"], "completed") << name;
        if (read_file(box / "dest" / name) == read_file(box / "share" / name)) ++exact;
    }
    EXPECT_EQ(exact, downloads);
    EXPECT_EQ(store.download_history().size(), static_cast<std::size_t>(downloads));
}

}  // namespace
}  // namespace zandrel::downloads
