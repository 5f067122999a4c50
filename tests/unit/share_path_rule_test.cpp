/*
 * Checks the rule that decides whether a peer may reach a path, first as plain string work and
 * then against real files and links. Tables of cases go through normalize_path, then through
 * is_lexically_shared on the normalised path, and last through is_access_granted in a sandbox on
 * disk. The string checks take the separator as an argument, so Windows and POSIX spellings are
 * both covered on one host.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/sandbox.h"
#include "shares/path_rule.h"

using namespace zandrel;
using namespace zandrel::shares;
namespace fs = std::filesystem;

TEST(PeerPathRule, NormalisesLexically) {
    struct Case {
        std::string path;
        char sep;
        std::string expected;
    };
    // A ".." removes the name before it and stops at a root or drive, so "/a/b/../../.." ends at
    // "/". A relative path has no such floor: "a/../../b" drops "a" and keeps the other "..".
    const std::vector<Case> cases = {
        {"/a//b/./c/", '/', "/a/b/c"},
        {"/a/b/../c", '/', "/a/c"},
        {"/a/b/../../..", '/', "/"},
        {"a/../../b", '/', "../b"},
        {"./", '/', "."},
        {"/", '/', "/"},
        {"/Share/Docs", '/', "/Share/Docs"},
        {"C:/Share/", '\\', "C:\\Share"},
        {"C:\\Share\\..\\Windows\\win.ini", '\\', "C:\\Windows\\win.ini"},
        {"C:\\..\\x", '\\', "C:\\x"},
        {"C:/", '\\', "C:\\"},
        {"\\\\server\\share\\.\\x", '\\', "\\\\server\\share\\x"},
        {"a\\b/c", '/', "a\\b/c"},  // a backslash is an ordinary character on POSIX
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_path(c.path, c.sep), c.expected) << c.path;
}

TEST(PeerPathRule, GrantsOnlyPathsBeneathASharedFolder) {
    struct Case {
        std::string folder;
        std::string path;
        char sep;
        bool granted;
    };
    const std::vector<Case> cases = {
        {"C:/Share", "C:\\Share\\docs\\a.txt", '\\', true},
        {"C:/Share", "C:\\Share\\..\\Windows\\win.ini", '\\', false},
        {"C:/Share", "C:\\Share2\\a.txt", '\\', false},
        {"C:/Share", "C:\\Share", '\\', true},
        {"C:/Share", "C:\\share\\a.txt", '\\', false},  // letter case counts
        {"C:/", "C:\\anything.txt", '\\', true},
        {"/srv/share", "/srv/share/docs/a.txt", '/', true},
        {"/srv/share/", "/srv/share", '/', true},
        {"/srv/share", "/srv/share/../secret", '/', false},
        {"/srv/share", "/srv/share2/a.txt", '/', false},
        {"/srv/share", "/srv/shar", '/', false},
        {"/", "/etc/passwd", '/', true},
    };
    // Only the path is normalised here; the folder goes in as spelled, so "C:/Share" and
    // "/srv/share/" must still match. The match must end at a name boundary, which keeps
    // "/srv/share2" out.
    for (const auto& c : cases)
        EXPECT_EQ(is_lexically_shared(normalize_path(c.path, c.sep), {c.folder}, c.sep), c.granted)
            << c.folder << " / " << c.path;
}

TEST(PeerPathRule, LinksMustStayInsideTheSharedFolder) {
    test::Sandbox box;
    box.write("share/a.txt", "a");
    box.write("share/sub/b.txt", "b");
    box.write("outside/secret.txt", "s");
    const auto share = box / "share";
    fs::create_symlink(box / "outside/secret.txt", share / "to_secret");
    fs::create_symlink(box / "outside", share / "to_outside");
    fs::create_symlink(share / "a.txt", share / "to_a");
    fs::create_symlink(share / "sub", share / "to_sub");
    fs::create_symlink(share, box / "linked_share");

    struct Case {
        fs::path folder;
        fs::path path;
        bool granted;
    };
    // Links are followed for the folder as well, so linked_share grants a.txt. A missing file is
    // judged by where its parent leads: to_outside/missing.txt is refused. The last path carries a
    // NUL, at which a C file call would stop and see a.txt.
    const std::vector<Case> cases = {
        {share, share / "a.txt", true},
        {share, share / "missing.txt", true},  // granted; the reply is then "File not found"
        {share, share / "to_a", true},
        {share, share / "to_sub/b.txt", true},
        {share, share / "to_secret", false},
        {share, share / "to_outside", false},
        {share, share / "to_outside/secret.txt", false},
        {share, share / "to_outside/missing.txt", false},
        {share, share / ".." / "outside/secret.txt", false},
        {box / "linked_share", box / "linked_share/a.txt", true},
        {box / "linked_share", box / "linked_share/to_secret", false},
        {share, std::string((share / "a.txt").string()) + std::string(1, '\0') + "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_access_granted(c.path.string(), {c.folder.string()}), c.granted) << c.path;
}
