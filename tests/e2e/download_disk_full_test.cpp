// A download that fills the disk holding both its destination and the client's own files (the
// queue and the history), served by the real peer file server on loopback. The row shows the
// system's reason; a save that finds no room is logged once and leaves the previous file
// whole; once space is freed, downloads and saves work again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/app_log.h"
#include "downloads/download_engine.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/status_by_name.h"
#include "fixtures/wait_for.h"
#include "peer/peer_file_server.h"

namespace zandrel::downloads {
namespace {

namespace fs = std::filesystem;
using test::random_bytes;
using test::read_file;

// Mount namespaces belong to threads, and threads inherit their creator's, so the private one
// is made before main, before the QApplication or any other thread exists. Nothing mounted
// here afterwards is seen outside this process.
const std::string private_mounts_refusal = []() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return fmt::format("unshare: {}", std::strerror(errno));
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fmt::format("making / private: {}", std::strerror(errno));
    return {};
}();

// The file's list when it parses as a JSON list, else nothing.
std::optional<Json> whole_list(const fs::path& file) {
    try {
        Json value = Json::parse(read_file(file));
        if (value.is_array()) return value;
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class DiskFullTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!private_mounts_refusal.empty())
            GTEST_SKIP() << "no private mount namespace: " << private_mounts_refusal;
        fs::create_directories(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted = true;
        log::configure((box / "p2p_client.log").string());
        fs::create_directories(box / "share");
        serving.client_port = 0;
        serving.shared_folders.replace({(box / "share").string()});
        server.start();
        ASSERT_TRUE(test::wait_for([&] { return server.bind_finished(); }));
        engine.set_view_present(true);
        test::keep_status_by_name(engine, store, rows);
    }
    void TearDown() override {
        engine.stop();
        server.stop();
        log::close_file();
        if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
    }

    // Shares content under name and downloads it into the small disk, as the results view's
    // Download File command does.
    void download(const std::string& name, const std::string& content) {
        const auto shared = box.write("share/" + name, content);
        SearchResult r;
        r.path = shared.string();
        r.size = static_cast<std::int64_t>(content.size());
        r.type = "file";
        r.host = "127.0.0.1";
        r.port = server.listening_port();
        desktop.chooser_answers.push_back((disk / name).string());
        engine.download_file(r);
    }
    // Waits for the row's text, checking at every turn that both files on the small disk, when
    // there, hold a whole list.
    bool row_becomes(const std::string& name, const std::string& text) {
        const bool ended = test::wait_for([&] {
            for (const auto& file : {queue_file, history_file})
                if (fs::exists(file) && !whole_list(file)) {
                    ADD_FAILURE() << file << " does not hold a whole list:\n" << read_file(file);
                    return true;
                }
            return rows[name] == text;
        });
        return ended && rows[name] == text;
    }
    // Writes a file into the small disk until there is no room left.
    void fill_the_disk() {
        const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const int code = errno;
        ::close(fd);
        EXPECT_EQ(code, ENOSPC) << std::strerror(code);
    }
    std::vector<std::string> statuses_in(const Json& list) const {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e.value("status", ""));
        return out;
    }
    std::string log_text() const {
        log::flush();
        return read_file(box / "p2p_client.log");
    }

    test::Sandbox box;
    const fs::path disk = box / "disk";
    const fs::path queue_file = disk / "downloads_queue.json";
    const fs::path history_file = disk / "download_history.json";
    bool mounted = false;
    ClientState serving;
    peer::PeerFileServer server{serving};
    ClientState state;
    ClientPaths paths{disk.string()};
    test::FakeDesktop desktop;
    DownloadStore store{paths.download_queue_file(), paths.download_history_file()};
    DownloadEngine engine{state, paths, desktop, store, [] {}};
    test::StatusByName rows;
};

TEST_F(DiskFullTest, SavesThatFindNoRoomKeepThePreviousFilesAndTheClientRecovers) {
    ASSERT_EQ(paths.download_queue_file(), queue_file.string());
    ASSERT_EQ(paths.download_history_file(), history_file.string());
    download("small.bin", random_bytes(10'000, 1));
    ASSERT_TRUE(row_becomes("small.bin", "Completed"));

    // Twice the disk: the transfer fills it, then fails.
    const std::string big = random_bytes(2'000'000, 2);
    download("big.bin", big);
    const std::string reason =
        fmt::format("{}: '{}'", std::strerror(ENOSPC), (disk / "big.bin").string());
    ASSERT_TRUE(row_becomes("big.bin", "Error: " + reason)) << rows["big.bin"];
    EXPECT_EQ(store.download_queue()[1]["status"], "error");
    EXPECT_EQ(store.download_queue()[1]["error"], reason);
    const auto partial = read_file(disk / "big.bin");
    EXPECT_GT(partial.size(), 500'000u);
    EXPECT_EQ(partial, big.substr(0, partial.size()));
    // That status found no room, and the file still holds the list saved before it; unless
    // the page of a list this test was reading while it was replaced came free just before.
    auto saved = whole_list(queue_file);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 2u);
    const Json& saved_big = (*saved)[1];
    const bool error_saved = saved_big["status"] == "error";
    if (error_saved)
        EXPECT_EQ(saved_big["error"], reason);
    else
        EXPECT_EQ(saved_big["status"], "downloading");
    const std::string no_room = fmt::format("{}: {}", queue_file.string(), std::strerror(ENOSPC));
    const std::size_t big_failures = error_saved ? 0 : 1;
    EXPECT_EQ(count_of(log_text(), "Error saving download queue: " + no_room), big_failures)
        << log_text();
    // Whatever came free is taken, so the saves below find no room.
    fill_the_disk();

    // An empty file still fits (no data), so it completes; its queue saves (added,
    // downloading, the size announced, completed) and its history save find no room.
    download("empty.bin", "");
    ASSERT_TRUE(row_becomes("empty.bin", "Completed"));
    EXPECT_EQ(count_of(log_text(), "Error saving download queue: " + no_room), big_failures + 4);
    EXPECT_EQ(count_of(log_text(), fmt::format("Error saving download history: {}: {}",
                                               history_file.string(), std::strerror(ENOSPC))),
              1u);
    EXPECT_EQ(store.download_history().size(), 2u);
    auto history = whole_list(history_file);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0]["file_name"], "small.bin");
    EXPECT_EQ(whole_list(queue_file), saved);

    // Space freed: the next download and every save succeed, and the files catch up.
    fs::remove(disk / "big.bin");
    fs::remove(disk / "filler");
    const std::string again = random_bytes(100'000, 3);
    download("again.bin", again);
    ASSERT_TRUE(row_becomes("again.bin", "Completed"));
    EXPECT_EQ(read_file(disk / "again.bin"), again);
    saved = whole_list(queue_file);
    ASSERT_TRUE(saved);
    EXPECT_EQ(statuses_in(*saved),
              (std::vector<std::string>{"completed", "error", "completed", "completed"}));
    EXPECT_EQ((*saved)[1]["error"], reason);
    history = whole_list(history_file);
    ASSERT_TRUE(history);
    EXPECT_EQ(statuses_in(*history),
              (std::vector<std::string>{"Completed", "Completed", "Completed"}));
    EXPECT_EQ((*history)[1]["file_name"], "empty.bin");
    for (const auto& e : fs::directory_iterator(disk))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

}  // namespace
}  // namespace zandrel::downloads
