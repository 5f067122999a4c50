// The files the client writes for itself hold what its user said, searched and fetched. Each
// way it writes or reads one (the log, the chat log and its Clear, the rewritten queue,
// history and layout files, the lock) makes a new file owner-only whatever the umask, tightens
// one that others could read, and never goes through a symbolic link standing in its place:
// the file such a link names keeps its content and mode, and a missing one is not made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "app/client/instance_lock.h"
#include "base/app_log.h"
#include "base/ini_store.h"
#include "chat/chat_log.h"
#include "downloads/download_store.h"
#include "fixtures/sandbox.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_mode & 07777;
}

struct Way {
    const char* name;
    const char* file;
    // Writes or reads the file at this path, the client's way; failures are the client's to
    // report, so they are swallowed here.
    std::function<void(const fs::path&)> use;
    bool creates;  // makes the file when it is missing
};

void quietly(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

const std::vector<Way>& ways() {
    static const std::vector<Way> all{
        {"log", "p2p_client.log",
         [](const fs::path& p) {
             log::configure(p.string());
             log::info("a line");
             log::close_file();
         },
         true},
        {"chat log line", "chat_history.log",
         [](const fs::path& p) {
             quietly([&] { chat::append_chat_log(p.string(), "[12:00] a"); });
         },
         true},
        {"chat log Clear", "chat_history.log",
         [](const fs::path& p) { chat::truncate_chat_log(p.string()); }, true},
        {"chat log read", "chat_history.log",
         [](const fs::path& p) { (void)chat::read_chat_log(p.string()); }, false},
        {"rewritten file", "downloads_queue.json",
         [](const fs::path& p) { quietly([&] { write_file_atomically(p.string(), "[]"); }); },
         true},
        {"queue and history read", "downloads_queue.json",
         [](const fs::path& p) {
             downloads::DownloadStore store(p.string(), p.string());
             store.load_download_queue();
             store.load_download_history();
         },
         false},
        {"lock", "zandrel.lock",
         [](const fs::path& p) { InstanceLock lock(p.parent_path().string()); }, true},
    };
    return all;
}

class OwnFiles : public ::testing::Test {
  protected:
    void SetUp() override { old_umask_ = ::umask(022); }
    void TearDown() override { ::umask(old_umask_); }
    mode_t old_umask_ = 0;
};

TEST_F(OwnFiles, ANewFileIsTheOwnersAlone) {
    for (const Way& way : ways()) {
        if (!way.creates) continue;
        test::Sandbox box;
        way.use(box / way.file);
        EXPECT_EQ(mode_of(box / way.file), 0600u) << way.name;
    }
}

TEST_F(OwnFiles, AFileOthersCouldReadIsTightened) {
    for (const Way& way : ways()) {
        test::Sandbox box;
        const fs::path file = box.write(way.file, "[]");
        fs::permissions(file, fs::perms(0644));
        way.use(file);
        EXPECT_EQ(mode_of(file), 0600u) << way.name;
    }
}

TEST_F(OwnFiles, ALinkInItsPlaceIsNotFollowed) {
    for (const Way& way : ways()) {
        test::Sandbox box, elsewhere;
        const fs::path target = elsewhere.write("bashrc", "keep me\n");
        fs::permissions(target, fs::perms(0644));
        fs::create_symlink(target, box / way.file);
        way.use(box / way.file);
        EXPECT_EQ(test::read_file(target), "keep me\n") << way.name;
        EXPECT_EQ(mode_of(target), 0644u) << way.name;

        test::Sandbox dangling_box;
        const fs::path missing = elsewhere / "autostart.desktop";
        fs::create_symlink(missing, dangling_box / way.file);
        way.use(dangling_box / way.file);
        EXPECT_FALSE(fs::exists(missing)) << way.name;
    }
}

// The temporary file of a rewrite has a fixed name beside the file; a link left there is
// removed, not written through.
TEST_F(OwnFiles, ALinkInPlaceOfTheTemporaryFileIsNotFollowed) {
    test::Sandbox box, elsewhere;
    const fs::path target = elsewhere.write("bashrc", "keep me\n");
    fs::permissions(target, fs::perms(0644));
    fs::create_symlink(target, box / "download_history.json.tmp");
    write_file_atomically((box / "download_history.json").string(), "[]");
    EXPECT_EQ(test::read_file(target), "keep me\n");
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(box.read("download_history.json"), "[]");
    EXPECT_EQ(mode_of(box / "download_history.json"), 0600u);
}

// A lock file that cannot be taken leaves the folder not busy, as a folder where none can be
// made: the client runs unguarded and says why.
TEST_F(OwnFiles, ALockThatIsALinkIsNotTaken) {
    test::Sandbox box, elsewhere;
    const fs::path target = elsewhere.write("held", "");
    fs::create_symlink(target, box / instance_lock_name);
    const InstanceLock first(box.str());
    const InstanceLock second(box.str());
    EXPECT_FALSE(first.busy());
    EXPECT_FALSE(second.busy());
    EXPECT_TRUE(fs::is_symlink(box / instance_lock_name));
}

}  // namespace
}  // namespace zandrel
