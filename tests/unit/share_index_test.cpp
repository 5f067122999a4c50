// The share index against the walk it replaces: for every tree and every edit, the index's
// answer must be the walk's, record for record.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/app_log.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "index/share_indexes.h"
#include "index/share_search.h"
#include "shares/share_walk.h"

using namespace zandrel;
namespace fs = std::filesystem;

namespace {

// Turns an outcome into text, one item a line in the order given, so a difference in order fails
// as well. Of the found count only whether it passed 500 is kept: 501 and 600 read the same, 500
// and 501 do not.
std::string describe(const shares::SearchOutcome& o) {
    std::string out = fmt::format("{} found{}\n", o.items.size(), o.found > 500 ? " (cut)" : "");
    for (const auto& i : o.items)
        out += fmt::format("{} {} {} {}\n", i.type, i.relative_path, i.size, i.path);
    return out;
}

// The bytes \xc3\xa4 are a lower-case "ä" in UTF-8. Some trees below hold the upper-case letter,
// \xc3\x84, so this query shows whether both sides treat case alike beyond ASCII.
const std::vector<std::string> queries = {"", "a", "dat", "\xc3\xa4", "sub", "x.txt", "zz"};

// Compares the two searches over one state of the disk, so nothing may change the folders while it
// runs. The walk reads the disk afresh and serves as the measure; the indexed search has to take
// in the changes made since the last one.
void expect_same_answers(index::ShareIndexes& indexes, const FolderList& folders,
                         const std::string& step) {
    for (const auto& q : queries) {
        const auto walked = shares::search_shared_folders(q, folders);
        const auto indexed = index::search_shares(q, folders, indexes);
        EXPECT_EQ(describe(indexed), describe(walked)) << step << ", query '" << q << "'";
    }
}

// The stream is a temporary that closes at the end of the statement, so the bytes have reached the
// file before the next search. The file stays the same one and only grows.
void append(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::app | std::ios::binary) << bytes;
}

// Makes the parent folders when needed and replaces the content of a file that already exists,
// without making a new file in its place.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Runs `body` on a thread without the capabilities that let root read any folder, so folders
// without read permission are unreadable to the walk and the index alike, as for a user.
void as_plain_user(const std::function<void()>& body) {
    // Linux keeps capabilities per thread, and the raw system call changes only the calling one,
    // so the rest of the test run keeps its rights. The join makes the call wait for the body,
    // which keeps the captured references valid.
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the interface takes two data blocks of 32 capabilities each, so the array
        // must have two elements. Pid 0 means the calling thread. Both capabilities dropped here
        // have numbers below 32 and so sit in the first block.
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            const unsigned dac = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
            data[0].effective &= ~dac;
            ::syscall(SYS_capset, &header, data);  // this thread only
        }
        body();
    }).join();
}

struct Edit {
    std::string name;
    std::function<void(const fs::path& box)> apply;
};

// The edits build on one another: each is applied to the tree the previous one left, so their
// order matters and a path may exist only because of an earlier edit.
struct TreeCase {
    std::string name;
    std::function<void(const fs::path& box)> build;
    std::vector<Edit> edits;
};

const std::vector<TreeCase>& tree_cases() {
    static const std::vector<TreeCase> cases = {
        {"renames across folders",
         [](const fs::path& b) {
             write(b / "share/a/x.txt", "12345");
             write(b / "share/a/sub/deep.dat", "1234567");
             write(b / "share/b/keep.dat", "1");
         },
         {{"file to another folder",
           [](const fs::path& b) { fs::rename(b / "share/a/x.txt", b / "share/b/x.txt"); }},
          {"folder to another folder",
           [](const fs::path& b) { fs::rename(b / "share/a/sub", b / "share/b/sub"); }},
          {"folder renamed in place",
           [](const fs::path& b) { fs::rename(b / "share/b/sub", b / "share/b/Sub2"); }},
          {"file over an existing one",
           [](const fs::path& b) { fs::rename(b / "share/b/x.txt", b / "share/b/keep.dat"); }},
          {"files in a moved folder change",
           [](const fs::path& b) {
               // An inotify watch stays with the folder itself and not with its name. Events from
               // this twice-moved folder must therefore be filed under share/b/Sub2, not under the
               // path it had when it was first watched.
               write(b / "share/b/Sub2/new.dat", "abc");
               fs::remove(b / "share/b/Sub2/deep.dat");
           }}}},
        {"moves out of and into the share",
         [](const fs::path& b) {
             write(b / "share/d/one.dat", "1");
             write(b / "share/d/e/two.dat", "22");
             write(b / "outside/f/three.dat", "333");
             write(b / "outside/f/g/four.dat", "4444");
         },
         {{"a folder out", [](const fs::path& b) { fs::rename(b / "share/d", b / "outside/d"); }},
          {"a folder in", [](const fs::path& b) { fs::rename(b / "outside/f", b / "share/f"); }},
          {"a file in",
           [](const fs::path& b) { fs::rename(b / "outside/d/one.dat", b / "share/f/g/one.dat"); }},
          {"a folder in and out again",
           [](const fs::path& b) {
               // Both moves happen before the next search, so the index first learns of the
               // arrival when the folder has already left again.
               fs::rename(b / "outside/d", b / "share/d");
               fs::rename(b / "share/d", b / "outside/d2");
           }}}},
        {"links",
         [](const fs::path& b) {
             write(b / "share/real/a.dat", "12");
             write(b / "outside/secret/s.dat", "secret");
             fs::create_symlink(b / "share/real/a.dat", b / "share/link_in.dat");
             fs::create_symlink(b / "outside/secret/s.dat", b / "share/link_out.dat");
             // A later edit moves this link into share/real, the folder it points to. From then
             // on, following it would go round in a circle.
             fs::create_symlink(b / "share/real", b / "share/real_link");
             fs::create_symlink(b / "outside/secret", b / "share/secret_link");
             fs::create_symlink(b / "nowhere", b / "share/broken.dat");
         },
         {{"the target of a link grows",
           [](const fs::path& b) { append(b / "share/real/a.dat", "345"); }},
          {"a link is pointed elsewhere",
           [](const fs::path& b) {
               fs::remove(b / "share/link_in.dat");
               fs::create_symlink(b / "outside/secret/s.dat", b / "share/link_in.dat");
           }},
          {"a broken link is mended", [](const fs::path& b) { write(b / "nowhere", "now here"); }},
          {"a link to a folder moves into a subfolder",
           [](const fs::path& b) { fs::rename(b / "share/real_link", b / "share/real/sub_link"); }},
          {"the folder a link leads to becomes a file, unseen by the link's folder",
           [](const fs::path& b) {
               // The name that secret_link leads to turns from a folder into a file while nothing
               // in the share changes. The two file links that pointed at s.dat are broken by the
               // same step.
               fs::remove_all(b / "outside/secret");
               write(b / "outside/secret", "now a file");
               // The new link points to a folder inside the share when it is made and to nothing
               // once that folder has moved out, all before the next search.
               fs::create_symlink(b / "share/real", b / "share/to_real");
               fs::rename(b / "share/real", b / "outside/real");
           }}}},
        {"names that are not UTF-8",
         [](const fs::path& b) {
             // These names cover different ways to break UTF-8: a lone byte, bytes that never
             // occur in it, and a three-byte character cut off after two. The last two paths are
             // valid and differ in the case of "ä".
             write(b / "share/caf\xe9.dat", "1");
             write(b / "share/\xff\xfe/A\xe2\x82.dat", "22");
             write(b / "share/\xc3\xa4rger/\xc3\x84.dat", "333");
             write(b / "share/\xc3\x84rger2/x.txt", "4444");
         },
         {{"renamed to other bytes",
           [](const fs::path& b) {
               fs::rename(b / "share/\xff\xfe", b / "share/\xfe\xff");
               write(b / "share/\xfe\xff/\xe4\xe4.dat", "55555");
           }}}},
        {"deep trees",
         [](const fs::path& b) {
             fs::path p = b / "share";
             // Builds sub0/sub1/.../sub39, so the file at the bottom lies 40 folders below the
             // share.
             for (int i = 0; i < 40; ++i) p /= fmt::format("sub{}", i);
             write(p / "bottom.dat", "123");
         },
         {{"a file at the bottom grows",
           [](const fs::path& b) {
               fs::path p = b / "share";
               for (int i = 0; i < 40; ++i) p /= fmt::format("sub{}", i);
               append(p / "bottom.dat", "4567");
           }},
          {"the middle moves up",
           [](const fs::path& b) {
               fs::path p = b / "share";
               // Stops at sub19, which moves to the top with sub20 to sub39 and the file still
               // beneath it. The paths of everything below it change although only one folder was
               // renamed.
               for (int i = 0; i < 20; ++i) p /= fmt::format("sub{}", i);
               fs::rename(p, b / "share/sub_moved");
           }}}},
        {"names equal in lower case",
         [](const fs::path& b) {
             // Names that are equal in lower case give a sort that ignores case no order between
             // them. Both sides must still settle such ties the same way, because the order of the
             // items is compared. The tree needs a file system that tells case apart.
             write(b / "share/A.txt", "1");
             write(b / "share/a.txt", "22");
             write(b / "share/X/x.txt", "333");
             write(b / "share/x/x.txt", "4444");
             write(b / "share/x/X.txt", "55555");
         },
         {{"one more of each",
           [](const fs::path& b) {
               write(b / "share/Ä.dat", "1");
               write(b / "share/ä.dat", "22");
               // The folder ends under the name it started with, so its two renames must cancel
               // out when they are taken in together.
               fs::rename(b / "share/X", b / "share/xx");
               fs::rename(b / "share/xx", b / "share/X");
           }}}},
        {"more than the limit",
         [](const fs::path& b) {
             // 30 folders of 20 files make 600 files, past the 500 at which an answer counts as
             // cut. A file's size is the number of its folder, so the files in d00 are empty.
             for (int i = 0; i < 30; ++i)
                 for (int j = 0; j < 20; ++j)
                     write(b / fmt::format("share/d{:02}/f{:02}.dat", i, j), std::string(i, 'x'));
         },
         {{"a folder goes, files grow",
           [](const fs::path& b) {
               // Leaves 580 files, so the answer is still cut, but a different set has to fill it.
               // The files in d07 grow from 7 to 8 bytes.
               fs::remove_all(b / "share/d03");
               for (int j = 0; j < 20; ++j) append(b / fmt::format("share/d07/f{:02}.dat", j), "y");
           }}}},
        {"deleted and made again",
         [](const fs::path& b) { write(b / "share/t/u/v.dat", "1"); },
         {{"the whole tree",
           [](const fs::path& b) {
               // The new folders have the old names but are different folders, and watches on the
               // old ones ended with them. An index that went by name alone would miss the change
               // from 1 byte to 9.
               fs::remove_all(b / "share/t");
               write(b / "share/t/u/v.dat", "123456789");
           }},
          {"emptied in place",
           [](const fs::path& b) {
               // Only the entries go; the shared folder itself stays, so its index is not lost and
               // has to answer with nothing.
               for (const auto& e : fs::directory_iterator(b / "share")) fs::remove_all(e.path());
           }}}},
    };
    return cases;
}

// Sends the log to a file inside the sandbox so that a test can read what was written. TearDown
// closes it while the sandbox still exists, since members are destroyed only afterwards.
class ShareIndexTest : public ::testing::Test {
  protected:
    void SetUp() override { log::configure((box / "p2p_client.log").string()); }
    void TearDown() override { log::close_file(); }
    std::string log_text() {
        // Messages may still be waiting to be written, so the flush has to come before the file is
        // read.
        log::flush();
        return test::read_file(box / "p2p_client.log");
    }
    test::Sandbox box;
};

}  // namespace

TEST_F(ShareIndexTest, AnswersAsTheWalkDoesAfterEveryEdit) {
    for (const auto& c : tree_cases()) {
        SCOPED_TRACE(c.name);
        test::Sandbox tree;
        fs::create_directories(tree / "share");
        fs::create_directories(tree / "outside");
        c.build(tree.path());
        const std::string share = (tree / "share").string();
        // The folder alone, and beside one of its own subfolders shared as well.
        const FolderList alone{share};
        // Only some of the trees have a subfolder a or x. In the others the list names folders
        // that do not exist, and the answers must agree there too.
        const FolderList overlapping{share, share + "/a", share + "/x"};
        // With background watching off, changes are taken in by the search itself, so the result
        // does not depend on a thread's timing.
        index::ShareIndexes indexes(index::WatchOptions{{}, false});
        // Syncing the longer list serves both comparisons, since the share itself is on it.
        indexes.sync(overlapping);
        ASSERT_EQ(indexes.find(share)->state(), index::ShareIndex::State::ready);
        expect_same_answers(indexes, alone, "as built");
        expect_same_answers(indexes, overlapping, "as built, overlapping");
        for (const auto& edit : c.edits) {
            edit.apply(tree.path());
            expect_same_answers(indexes, alone, edit.name);
            expect_same_answers(indexes, overlapping, edit.name + ", overlapping");
        }
    }
}

TEST_F(ShareIndexTest, UnreadableFoldersAnswerAsTheWalkDoes) {
    write(box / "share/open/a.dat", "1");
    write(box / "share/closed/b.dat", "22");
    write(box / "share/closed/inner/c.dat", "333");
    write(box / "share/listed_only/d.dat", "4444");
    const std::string share = (box / "share").string();
    as_plain_user([&] {
        index::ShareIndexes indexes(index::WatchOptions{{}, false});
        fs::permissions(box / "share/closed", fs::perms::none);
        // Read permission without execute lets the names in a folder be listed, but the entries
        // themselves cannot be examined or opened.
        fs::permissions(box / "share/listed_only", fs::perms::owner_read);
        indexes.sync({share});
        expect_same_answers(indexes, {share}, "two folders closed");
        // This folder was closed when the index was built, so its content, including the inner
        // folder, has to be discovered now from the change of permissions alone.
        fs::permissions(box / "share/closed", fs::perms::owner_all);
        expect_same_answers(indexes, {share}, "one opened again");
        fs::permissions(box / "share/open", fs::perms::none);
        expect_same_answers(indexes, {share}, "another one closed");
        // Agreement with the walk would also hold if both came back empty; the fixed count rules
        // that out.
        EXPECT_EQ(index::search_shares("", {share}, indexes).items.size(), 6u);
        // Gives the owner full rights again, without which a plain user could not delete what
        // these folders hold.
        fs::permissions(box / "share/open", fs::perms::owner_all);
        fs::permissions(box / "share/listed_only", fs::perms::owner_all);
    });
}

TEST_F(ShareIndexTest, ALostQueueIsMadeGoodByAScanAgain) {
    std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
    int queue_limit = 0;
    limit_file >> queue_limit;
    // The limit is a kernel setting that differs between machines, so it is read and not assumed.
    // If the file cannot be read the value stays 0, and the test stops here.
    ASSERT_GT(queue_limit, 0);
    write(box / "share/old/gone.dat", "1");
    write(box / "share/kept.dat", "22");
    const std::string share = (box / "share").string();
    // Nothing takes events in until the search, so the kernel's queue overflows meanwhile.
    index::ShareIndexes indexes(index::WatchOptions{{}, false});
    indexes.sync({share});
    fs::remove_all(box / "share/old");
    fs::create_directories(box / "share/many");
    for (int i = 0; i <= queue_limit; ++i) {
        std::ofstream(box / fmt::format("share/many/f{}.dat", i)) << "x";
    }
    append(box / "share/kept.dat", "333");
    expect_same_answers(indexes, {share}, "after the overflow");
    // The 2 bytes written first and the 3 appended after the sync make 5, so an answer from before
    // the append would fail.
    EXPECT_EQ(index::search_shares("kept", {share}, indexes).items.at(0).size, 5);
    // Matching answers do not prove this, because a folder whose index is not ready is walked and
    // would match as well.
    EXPECT_EQ(indexes.find(share)->state(), index::ShareIndex::State::ready);
}

TEST_F(ShareIndexTest, AFolderPastTheWatchLimitIsWalkedWithOneWarning) {
    for (int i = 0; i < 6; ++i) write(box / fmt::format("share/d{}/f.dat", i), "1");
    write(box / "small/only.dat", "22");
    const std::string share = (box / "share").string();
    const std::string small = (box / "small").string();
    // A watch table with room for four folders, as a lowered max_user_watches leaves it.
    int room = 4;
    index::WatchOptions options;
    options.watch_in_background = false;
    // Room is counted down and never given back, even when a folder is given up. The small share
    // takes one place, and the other share, with seven folders counting itself, uses up the
    // remaining three and fails. The counter is captured by reference and so has to outlive the
    // indexes.
    options.add_watch = [&room](int fd, const char* path, std::uint32_t mask) {
        if (room == 0) {
            errno = ENOSPC;
            return -1;
        }
        --room;
        return ::inotify_add_watch(fd, path, mask);
    };
    index::ShareIndexes indexes(options);
    indexes.sync({small, share});
    EXPECT_EQ(indexes.find(small)->state(), index::ShareIndex::State::ready);
    EXPECT_EQ(indexes.find(share)->state(), index::ShareIndex::State::unwatchable);
    expect_same_answers(indexes, {small, share}, "one folder walked");
    // Nothing watches this share any more, so the new file can only be found by reading the disk
    // during the search.
    write(box / "share/d9/new.dat", "333");
    expect_same_answers(indexes, {small, share}, "the walked folder changed");

    // Past the limit later: a new folder finds no room, and the folder goes to the walk.
    write(box / "small/more/x.dat", "4444");
    expect_same_answers(indexes, {small, share}, "a new folder past the limit");
    EXPECT_EQ(indexes.find(small)->state(), index::ShareIndex::State::unwatchable);
    // A further sync must neither bring the folder back while there is no room nor warn about the
    // other share a second time, which the log is checked for below.
    indexes.sync({small, share});
    EXPECT_EQ(indexes.find(small)->state(), index::ShareIndex::State::unwatchable);

    const auto log = log_text();
    // The text stops before the number, so the check does not depend on the limit set on the
    // machine.
    const std::string warning =
        fmt::format("WARNING - Cannot watch {} for changes: the limit of ", share);
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // Searches again from one character past the first match; finding nothing means the warning
    // was given once, despite two syncs and several searches.
    EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos) << log;
    EXPECT_NE(log.find("Raise the limit with sysctl fs.inotify.max_user_watches"),
              std::string::npos);
    EXPECT_NE(log.find(fmt::format("WARNING - Cannot watch {} for changes", small)),
              std::string::npos);
}

TEST_F(ShareIndexTest, ChangesReachTheNextSearchAndFoldersComeAndGo) {
    write(box / "share/a/one.dat", "1");
    const std::string share = (box / "share").string();
    index::ShareIndexes indexes;  // watched in the background, as in the client
    // Walks the disk anew at each call, so the expected answer always fits the state at that
    // moment.
    const auto walk_answers = [&] { return describe(shares::search_shared_folders("", {share})); };
    EXPECT_EQ(describe(index::search_shares("", {share}, indexes)), walk_answers())
        << "a folder without an index is walked";
    indexes.sync({share});
    ASSERT_EQ(indexes.find(share)->state(), index::ShareIndex::State::ready);
    write(box / "share/a/two.dat", "22");
    fs::rename(box / "share/a/one.dat", box / "share/one.dat");
    EXPECT_EQ(describe(index::search_shares("", {share}, indexes)), walk_answers());

    // A folder that goes away is walked (and found empty) until it is back.
    fs::rename(box / "share", box / "elsewhere");
    // The background watcher notices the move in its own time, and no search has run since to take
    // it in, so the state has to be waited for.
    EXPECT_TRUE(test::wait_for(
        [&] { return indexes.find(share)->state() == index::ShareIndex::State::lost; }));
    EXPECT_EQ(describe(index::search_shares("", {share}, indexes)), walk_answers());
    fs::rename(box / "elsewhere", box / "share");
    // The index is lost once its folder has gone; syncing after the folder is back is what makes
    // it ready again.
    indexes.sync({share});
    EXPECT_EQ(indexes.find(share)->state(), index::ShareIndex::State::ready);
    EXPECT_EQ(describe(index::search_shares("", {share}, indexes)), walk_answers());

    // Syncing replaces the set of indexed folders, so an empty list drops this one, and find then
    // returns null.
    indexes.sync({});
    EXPECT_EQ(indexes.find(share), nullptr);
}

TEST_F(ShareIndexTest, ASharedFolderMovedWithItsParentIsWalked) {
    write(box / "share/p/q/inner.dat", "1");
    const std::string share = (box / "share").string();
    const FolderList folders{share, share + "/p/q"};
    index::ShareIndexes indexes(index::WatchOptions{{}, false});
    indexes.sync(folders);
    ASSERT_EQ(indexes.find(share + "/p/q")->state(), index::ShareIndex::State::ready);
    // No watch of the folder itself reports this: only its parent moved.
    fs::rename(box / "share/p", box / "share/p2");
    // The path share/p/q no longer exists, so its index must stop answering with inner.dat, while
    // the outer share must show that file under p2.
    expect_same_answers(indexes, folders, "parent renamed");
    // The path is the same but the folder is new. The watch set earlier belongs to the folder now
    // at share/p2/q, so events from there must not be taken for changes here.
    fs::create_directories(box / "share/p/q");
    write(box / "share/p/q/other.dat", "22");
    expect_same_answers(indexes, folders, "made again under the old name");
    indexes.sync(folders);
    EXPECT_EQ(indexes.find(share + "/p/q")->state(), index::ShareIndex::State::ready);
    expect_same_answers(indexes, folders, "indexed again");
}
