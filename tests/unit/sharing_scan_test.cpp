// The folder inventory of a scan on real files.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/sandbox.h"
#include "sharing/scan_folder.h"

using namespace zandrel;

namespace {

// Flattens an inventory into tuples of path, size, relative path and type, so that one EXPECT_EQ
// compares every field and the order of the entries as well.
std::vector<std::tuple<std::string, std::int64_t, std::string, std::string>> rows(
    const sharing::FolderInventory& items) {
    std::vector<std::tuple<std::string, std::int64_t, std::string, std::string>> out;
    for (const auto& i : items) out.emplace_back(i.path, i.size, i.relative_path, i.type);
    return out;
}

}  // namespace

// The expected order puts the shared folder's own entries first, then what lies deeper, and the
// shared folder itself last. Folder sizes are sums: A holds 10 bytes, and Music 10 + 5 = 15.
TEST(ScanFolder, MusicExampleInOrder) {
    test::Sandbox box;
    box.write("Music/y.mp3", "12345");
    box.write("Music/A/x.mp3", "0123456789");
    const std::string music = (box / "Music").string();
    // The call inside decltype is never run; it only names the return type of rows.
    const decltype(rows({})) expected = {
        {music + "/A", 10, "A", "folder"},
        {music + "/y.mp3", 5, "y.mp3", "file"},
        {music + "/A/x.mp3", 10, "A/x.mp3", "file"},
        {music, 15, "Music", "folder"},
    };
    EXPECT_EQ(rows(sharing::scan_folder(music)), expected);
}

TEST(ScanFolder, EmptyMissingAndLinkedFolders) {
    test::Sandbox box;
    std::filesystem::create_directories(box / "Empty");
    EXPECT_EQ(rows(sharing::scan_folder((box / "Empty").string())),
              (decltype(rows({})){{(box / "Empty").string(), 0, "Empty", "folder"}}));
    // A missing folder gives no entries at all, while an empty one still gives the entry for
    // itself.
    EXPECT_TRUE(sharing::scan_folder((box / "Gone").string()).empty());

    // A link to a folder is recorded with the size beneath it but not walked into.
    box.write("Other/deep/z.bin", "abc");
    box.write("Share/f.txt", "1");
    std::filesystem::create_directory_symlink(box / "Other", box / "Share" / "link");
    const auto items = sharing::scan_folder((box / "Share").string());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].relative_path, "link");
    EXPECT_EQ(items[0].type, "folder");
    EXPECT_EQ(items[0].size, 3);
    // The entries are link, f.txt and Share, so index 2 is the shared folder: 1 byte from f.txt,
    // without the 3 beneath the link.
    EXPECT_EQ(items[2].size, 1);  // the shared folder counts its own files only
}

TEST(ScanFolder, FolderName) {
    EXPECT_EQ(sharing::folder_name("/home/u/Music"), "Music");
    EXPECT_EQ(sharing::folder_name("/home/u/Music/"), "Music");
    EXPECT_EQ(sharing::folder_name("Music"), "Music");
}
