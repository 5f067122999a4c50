// The data folder holds what its user said, searched and fetched: with the usual umask (022),
// the package's launcher makes a new data folder owner-only and leaves an existing one as its
// owner set it; the real client makes every file of its own there owner-only and tightens one
// that others could read, while the download folder and what is downloaded keep the usual
// modes.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "downloads/download_records.h"
#include "downloads/download_store.h"
#include "fixtures/child_process.h"
#include "fixtures/headless_process.h"
#include "fixtures/hub_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "peer/peer_file_server.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The files the client writes in its data folder in a run that downloads, chats and stops.
const std::vector<std::string> own_files{"p2p_client.log",        "zandrel.lock",
                                         "client_settings.ini",   "downloads_queue.json",
                                         "download_history.json", "chat_history.log"};

// The umask most users have, for this test and the programs it starts.
class UsualUmask : public ::testing::Test {
  protected:
    void SetUp() override { old_umask_ = ::umask(022); }
    void TearDown() override { ::umask(old_umask_); }

  private:
    mode_t old_umask_ = 0;
};

class DataFolderTest : public UsualUmask {
  protected:
    void SetUp() override {
        UsualUmask::SetUp();
        qputenv("ZANDREL_HTTP_FIRST_PORT", "0");
        test::keep_clients_on_loopback();
        test::remove_display_from_environment();
    }

    // Every file the client left at the top of the data folder is the owner's alone; the
    // download folder and its files keep what the umask gives.
    void expect_owner_only(const fs::path& home, const std::string& run) {
        for (const auto& entry : fs::directory_iterator(home)) {
            const std::string name = entry.path().filename().string();
            if (name == "downloads") continue;
            EXPECT_EQ(mode_of(entry.path()), 0600u) << run << ": " << name;
        }
        for (const auto& name : own_files)
            EXPECT_TRUE(fs::exists(home / name)) << run << ": " << name;
        EXPECT_EQ(mode_of(home / "downloads"), 0755u) << run;
        for (const auto& entry : fs::directory_iterator(home / "downloads"))
            EXPECT_EQ(mode_of(entry.path()), 0644u) << run << ": " << entry.path();
    }

    // Starts the client, has it say a line in the room and stops it.
    void run_client_that_chats(const fs::path& home, const std::string& line,
                               const std::function<void()>& meanwhile = {}) {
        test::HeadlessProcess box(
            home, {"--server", "127.0.0.1", "--server-port", std::to_string(hub.port())});
        ASSERT_TRUE(box.listening()) << box.out();
        if (meanwhile) meanwhile();
        ASSERT_TRUE(test::wait_for([&] { return box.status().value("connected", false); }, 20s));
        ASSERT_EQ(box.ctl({"say", line}).exit_status, 0);
        ASSERT_TRUE(test::wait_for([&] {
            return fs::exists(home / "chat_history.log") &&
                   contains(read_file(home / "chat_history.log"), line);
        }));
        EXPECT_EQ(box.stop(SIGTERM).exit_status, 0);
    }

    test::ScopedEnv registration{"ZANDREL_REGISTRATION_DELAY_MS", "200"};
    test::HubProcess hub;
};

TEST_F(DataFolderTest, TheClientsOwnFilesAreTheOwnersAlone) {
    test::Sandbox home, share;
    const std::string content = test::random_bytes(100'000, 7);
    share.write("song.ogg", content);
    ClientState peer_state;
    peer_state.shared_folders.replace({share.str()});
    peer_state.client_port = 0;
    peer::PeerFileServer peer(peer_state);
    peer.start();
    ASSERT_TRUE(test::wait_for([&] { return peer.listening_port() != 0; }));

    // Files as an earlier version left them, readable by others: the settings and a queued
    // download, which resumes at start and then lands in the history.
    const fs::path downloaded = home.path() / "downloads" / "song.ogg";
    home.write("downloads_queue.json",
               downloads::queue_file_text({downloads::make_queue_entry(
                   {"song.ogg_1", "file", "song.ogg", (share.path() / "song.ogg").string(),
                    downloaded.string(), "127.0.0.1", peer.listening_port(), "2026-12-20 21:00:00",
                    static_cast<std::int64_t>(content.size())})}));
    home.write("client_settings.ini",
               fmt::format("[Client]\nserver_host = 127.0.0.1\nserver_port = {}\n"
                           "nickname = box\nsecurity_key = {}\n",
                           hub.port(), hub.key()));
    run_client_that_chats(home.path(), "first words", [&] {
        ASSERT_TRUE(test::wait_for([&] {
            return fs::exists(home.path() / "download_history.json") &&
                   contains(home.read("download_history.json"), "Completed");
        }));
    });
    EXPECT_EQ(read_file(downloaded), content);
    expect_owner_only(home.path(), "first run");

    // Loosened by hand; the next run opens or reads each one and tightens it.
    for (const auto& name : own_files) fs::permissions(home.path() / name, fs::perms(0644));
    run_client_that_chats(home.path(), "second words");
    expect_owner_only(home.path(), "second run");
    peer.stop();
}

// The launcher as the package installs it, with the programs of this build behind it.
class LauncherTest : public UsualUmask {
  protected:
    test::ProcessResult launch(const fs::path& data_folder) {
        std::string script = read_file(fs::path(ZANDREL_FIXTURES_DIR) / "../../data/zandrel.in");
        const std::string marker = "@ZANDREL_PROGRAM_DIR@";
        const std::string program_dir = fs::path(ZANDREL_CLIENT_PATH).parent_path().string();
        for (auto at = script.find(marker); at != std::string::npos; at = script.find(marker))
            script.replace(at, marker.size(), program_dir);
        const fs::path launcher = box.write("zandrel", script);
        test::ProcessOptions o;
        o.args = {"/bin/sh", launcher.string(), "--version"};
        o.working_dir = box.str();
        o.extra_env = {"ZANDREL_HOME=" + data_folder.string()};
        return test::run_process(o);
    }
    test::Sandbox box;
};

TEST_F(LauncherTest, MakesANewDataFolderOwnerOnlyAndLeavesAnExistingOne) {
    const fs::path fresh = box.path() / "share" / "zandrel";
    const auto made = launch(fresh);
    EXPECT_EQ(made.exit_status, 0) << made.err;
    EXPECT_TRUE(made.out.starts_with("zandrel ")) << made.out;
    EXPECT_EQ(mode_of(fresh), 0700u);

    const fs::path kept = box.path() / "kept";
    fs::create_directory(kept);
    fs::permissions(kept, fs::perms(0750));
    EXPECT_EQ(launch(kept).exit_status, 0);
    EXPECT_EQ(mode_of(kept), 0750u);
}

}  // namespace
}  // namespace zandrel
