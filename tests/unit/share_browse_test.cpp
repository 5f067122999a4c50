// Browsing the shared folders: the index's tree against the walk's, and both against what the
// folder holds.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cerrno>
#include <filesystem>

#include "fixtures/sandbox.h"
#include "fixtures/share_tree_text.h"
#include "index/share_indexes.h"
#include "shares/browse_walk.h"

using namespace zandrel;
namespace fs = std::filesystem;
using shares::BrowseRefusal;
using shares::BrowseRequest;

namespace {

// A share of every kind: nested and empty folders, a name that is not UTF-8, links inside and
// out, a broken link.
struct Fixture {
    // Members are initialised in the order they are declared, so the sandbox has to come first:
    // the two paths below are built from it. The outside folder lies beside the share, which is
    // what lets a path with ".." reach it.
    test::Sandbox box;
    std::string share = (box / "share").string();
    std::string outside = (box / "outside").string();
    Fixture() {
        box.write("share/a.txt", "12345");
        box.write("share/Music/Mart\xednez.mp3", std::string(300, 'm'));
        box.write("share/Music/album/01.flac", std::string(1000, 'f'));
        box.write("share/Music/album/02.flac", std::string(2000, 'f'));
        box.write("share/Music/album/deep/er/est.txt", "x");
        fs::create_directories(box / "share/Empty");
        box.write("outside/secret.txt", "secret");
        // Of the four links only this one shows up in the expected tree, as a file with its
        // target's 5 bytes. The link out of the share, the link to a folder and the broken link
        // appear neither as lines nor in the totals.
        fs::create_symlink(box / "share/a.txt", box / "share/link to a.txt");
        fs::create_symlink(box / "outside/secret.txt", box / "share/link outside");
        fs::create_symlink(box / "share/Music", box / "share/link to Music");
        fs::create_symlink(box / "nothing", box / "share/broken");
    }
};

// A folder's line gives the files and bytes of its whole subtree, not just of its own level. Music
// holds 300 + 1000 + 2000 + 1 = 3301 bytes in 4 files; a.txt and the link to it add 2 files and 10
// bytes, which makes 6 and 3311 at the top.
const std::string whole_share =
    "{s}/ 6 3311\n"
    "  a.txt 5\n"
    "  link to a.txt 5\n"
    "{s}/Empty/ 0 0\n"
    "{s}/Music/ 4 3301\n"
    "  Mart\xednez.mp3 300\n"
    "{s}/Music/album/ 3 3001\n"
    "  01.flac 1000\n"
    "  02.flac 2000\n"
    "{s}/Music/album/deep/ 1 1\n"
    "{s}/Music/album/deep/er/ 1 1\n"
    "  est.txt 1\n";

// Puts the sandbox's path in place of each {s}. The search resumes where the replacement starts,
// so the share's path must not contain the marker itself.
std::string with_share(std::string text, const std::string& share) {
    for (auto at = text.find("{s}"); at != std::string::npos; at = text.find("{s}", at))
        text.replace(at, 3, share);
    return text;
}

}  // namespace

TEST(ShareBrowse, TheIndexAnswersAsTheWalkAndAsTheFolderHolds) {
    Fixture f;
    const FolderList folders = {f.share};
    index::ShareIndexes indexes;
    indexes.sync(folders);
    ASSERT_EQ(indexes.find(f.share)->state(), index::ShareIndex::State::ready);

    struct Case {
        const char* what;
        BrowseRequest request;
        std::string expected;
    };
    // The number in a request is how many levels to list, with 0 for no limit. A folder just below
    // the last level still gets a line with its full totals, marked unlisted, and its files are
    // left out.
    const std::vector<Case> cases = {
        {"every shared folder", {}, whole_share},
        {"a folder inside",
         {f.share + "/Music/album", 0},
         "{s}/Music/album/ 3 3001\n  01.flac 1000\n  02.flac 2000\n{s}/Music/album/deep/ 1 1\n"
         "{s}/Music/album/deep/er/ 1 1\n  est.txt 1\n"},
        {"a folder named loosely",
         {f.share + "//Music/./album/", 1},
         "{s}/Music/album/ 3 3001\n  01.flac 1000\n  02.flac 2000\n"
         "{s}/Music/album/deep/ unlisted 1 1\n"},
        {"one level",
         {std::nullopt, 1},
         "{s}/ 6 3311\n  a.txt 5\n  link to a.txt 5\n{s}/Empty/ unlisted 0 0\n"
         "{s}/Music/ unlisted 4 3301\n"},
        {"two levels",
         {f.share, 2},
         "{s}/ 6 3311\n  a.txt 5\n  link to a.txt 5\n{s}/Empty/ 0 0\n{s}/Music/ 4 3301\n"
         "  Mart\xednez.mp3 300\n{s}/Music/album/ unlisted 3 3001\n"},
    };
    // The fixed text is needed beside the comparison of the two trees: if the index and the walk
    // made the same mistake, they would still agree with each other.
    for (const auto& c : cases) {
        const auto indexed = indexes.browse(c.request, folders);
        const auto walked = shares::browse_by_walk(c.request, folders);
        ASSERT_EQ(indexed.refusal, BrowseRefusal::none) << c.what;
        EXPECT_EQ(wire::describe_tree(indexed.tree), with_share(c.expected, f.share)) << c.what;
        EXPECT_EQ(indexed.tree, walked.tree) << c.what;
    }

    // A shared folder set with a trailing separator goes out under its path without it.
    const FolderList loosely = {f.share + "/"};
    index::ShareIndexes loose_indexes;
    loose_indexes.sync(loosely);
    const auto loose = loose_indexes.browse({}, loosely).tree;
    EXPECT_EQ(wire::describe_tree(loose), with_share(whole_share, f.share));
    EXPECT_EQ(loose, shares::browse_by_walk({}, loosely).tree);

    // One shared folder, the 5 folders beneath it (Empty, Music, album, deep, er), 6 files and
    // 3311 bytes.
    const shares::ShareTotals totals{1, 5, 6, 3311};
    EXPECT_EQ(indexes.totals(folders), totals);
    EXPECT_EQ(shares::totals_by_walk(folders), totals);
}

TEST(ShareBrowse, AFolderWithoutAReadyIndexIsWalked) {
    Fixture f;
    test::Sandbox other;
    other.write("b/c.bin", "abc");
    const FolderList folders = {f.share, other.str()};
    // The first folder cannot be watched (a full watch table); the second has no index at all.
    index::WatchOptions options;
    options.watch_in_background = false;
    // Fails the way inotify_add_watch does, with -1 and the reason in errno, so the outcome does
    // not depend on the machine's real limit.
    options.add_watch = [](int, const char*, std::uint32_t) {
        errno = ENOSPC;
        return -1;
    };
    index::ShareIndexes indexes(options);
    // Only the first folder is synced, while the requests below name both. That gives one index
    // that is not ready and one that does not exist.
    indexes.sync({f.share});
    ASSERT_EQ(indexes.find(f.share)->state(), index::ShareIndex::State::unwatchable);

    const auto walked = indexes.browse({}, folders);
    index::ShareIndexes ready;
    ready.sync(folders);
    const auto indexed = ready.browse({}, folders);
    ASSERT_EQ(walked.refusal, BrowseRefusal::none);
    EXPECT_EQ(walked.tree, indexed.tree);
    // Stops the test before folders[1] is read if a root is absent. The roots stand ahead of any
    // subfolder, so the second entry is the other share and not a folder inside the first.
    ASSERT_EQ(indexed.tree.root_count, 2u);
    EXPECT_EQ(indexed.tree.folders[0].name, f.share);
    EXPECT_EQ(indexed.tree.folders[0].total_files, 6u);
    EXPECT_EQ(indexed.tree.folders[1].name, other.str());
    EXPECT_EQ(indexed.tree.folders[1].total_size, 3u);
    // The first share's 5 folders, 6 files and 3311 bytes, plus folder b and the 3 bytes of c.bin.
    const shares::ShareTotals totals{2, 6, 7, 3314};
    EXPECT_EQ(indexes.totals(folders), totals);
    EXPECT_EQ(ready.totals(folders), totals);
}

TEST(ShareBrowse, ARequestOutsideTheSharesOrForNoFolderIsRefused) {
    Fixture f;
    const FolderList folders = {f.share};
    index::ShareIndexes indexes;
    indexes.sync(folders);
    struct Case {
        std::string path;
        BrowseRefusal refusal;
    };
    // Being outside the shares and being absent inside one are different refusals. The name ending
    // in "2" begins with the share's path as text but is no part of it, so comparing bare prefixes
    // would let it in.
    const std::vector<Case> cases = {
        {f.outside, BrowseRefusal::access_denied},
        {f.share + "/../outside", BrowseRefusal::access_denied},
        {f.box.str(), BrowseRefusal::access_denied},
        {f.share + "2", BrowseRefusal::access_denied},
        {"/", BrowseRefusal::access_denied},
        {"", BrowseRefusal::access_denied},
        // A link that leads outside is refused, as a download through it would be.
        {f.share + "/link outside", BrowseRefusal::access_denied},
        {f.share + "/missing", BrowseRefusal::folder_not_found},
        {f.share + "/a.txt", BrowseRefusal::folder_not_found},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(indexes.browse({c.path, 0}, folders).refusal, c.refusal) << c.path;
        EXPECT_EQ(shares::browse_by_walk({c.path, 0}, folders).refusal, c.refusal) << c.path;
    }
}
