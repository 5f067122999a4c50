/*
 * Checks which items a search of shared folders returns, under what names and sizes, and in what
 * order. The direct tests build a small tree in a sandbox and compare the result through rows(),
 * which drops the absolute paths so that expected lists can be written by hand. The query goes
 * through prepare_query first where its case or spaces matter. The last test asks a running server
 * instead and reads both its reply and the log, which is configured before the server starts and
 * flushed before it is read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/app_log.h"
#include "fixtures/peer_protocol.h"
#include "fixtures/sandbox.h"
#include "peer/peer_file_server.h"
#include "shares/share_walk.h"

using namespace zandrel;
using wire::Json;
namespace fs = std::filesystem;

namespace {

struct Row {
    std::string type;
    std::string relative_path;
    std::int64_t size;
    bool operator==(const Row&) const = default;
};

// GoogleTest prints a failed comparison through this; without it a row would show as raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.type << " " << r.relative_path << " " << r.size;
}

// Keeps the order of the search, so comparing two lists of rows checks the sorting as well.
std::vector<Row> rows(const std::vector<SharedItem>& items) {
    std::vector<Row> out;
    for (const auto& i : items) out.push_back({i.type, i.relative_path, i.size});
    return out;
}

}  // namespace

// An item matches by its own name, not its folder's: Music/Live and song.ogg lie under a matching
// folder and are left out. A folder's size sums everything below it, so Music is 5 + 3 = 8.
TEST(PeerSearch, MatchesNamesInLowerCaseFoldersFirst) {
    test::Sandbox box;
    box.write("share/Music/song.ogg", "12345");
    box.write("share/Music/Live/encore.ogg", "123");
    box.write("share/my_music.mp3", "1");
    box.write("share/docs/MUSIC notes.txt", "12");
    box.write("share/docs/other.txt", "123456");
    box.write("share/B.txt", "");
    const std::string share = (box / "share").string();

    EXPECT_EQ(
        rows(shares::search_shared_folders(shares::prepare_query("  MUSIC \t"), {share}).items),
        (std::vector<Row>{{"folder", "Music", 8},
                          {"file", "docs/MUSIC notes.txt", 2},
                          {"file", "my_music.mp3", 1}}));

    // An empty query lists everything. Within folders and within files the order ignores case:
    // docs precedes Music, although 'M' is the smaller byte.
    const auto all = shares::search_shared_folders("", {share});
    EXPECT_EQ(rows(all.items), (std::vector<Row>{{"folder", "docs", 8},
                                                 {"folder", "Music", 8},
                                                 {"folder", "Music/Live", 3},
                                                 {"file", "B.txt", 0},
                                                 {"file", "docs/MUSIC notes.txt", 2},
                                                 {"file", "docs/other.txt", 6},
                                                 {"file", "Music/Live/encore.ogg", 3},
                                                 {"file", "Music/song.ogg", 5},
                                                 {"file", "my_music.mp3", 1}}));
    EXPECT_EQ(all.items.front().path, share + "/docs");
    EXPECT_EQ(all.items.back().path, share + "/my_music.mp3");
}

TEST(PeerSearch, UnicodeCaseMappingAppliesToNamesAndQuery) {
    test::Sandbox box;
    box.write("share/\xc3\x84RGER.txt", "");  // ÄRGER
    box.write("share/STRASSE.txt", "");
    const std::string share = (box / "share").string();
    // The query holds \xc3\xa4 and the file name \xc3\x84, so lower-casing ASCII letters alone
    // would find nothing.
    EXPECT_EQ(
        rows(shares::search_shared_folders(shares::prepare_query("\xc3\xa4rg"), {share}).items),
        (std::vector<Row>{{"file", "\xc3\x84RGER.txt", 0}}));
    // The literals are split because a hex escape swallows any hex digits after it, and 'e' is
    // one. The ß stays as it is and does not become "ss".
    EXPECT_EQ(shares::prepare_query("  Stra\xc3\x9f"
                                    "e "),
              "stra\xc3\x9f"
              "e");
}

TEST(PeerSearch, OverlappingSharesListAFolderOnceAndAFileTwice) {
    test::Sandbox box;
    box.write("share/sub/match_folder/x.bin", "xx");
    box.write("share/sub/match.txt", "m");
    const std::string share = (box / "share").string();
    // The second share lies inside the first, so both items are reached twice. The folder is kept
    // once, with its path relative to the outer share; the file appears once relative to each.
    const auto result = shares::search_shared_folders("match", {share, share + "/sub"}).items;
    EXPECT_EQ(rows(result), (std::vector<Row>{{"folder", "sub/match_folder", 2},
                                              {"file", "match.txt", 1},
                                              {"file", "sub/match.txt", 1}}));
    EXPECT_EQ(result[1].path, share + "/sub/match.txt");
}

TEST(PeerSearch, LinksLeadingOutsideAreNotListed) {
    test::Sandbox box;
    box.write("share/inside.txt", "in");
    box.write("outside/secret_dir/s.txt", "secret");
    fs::create_symlink(box / "outside/secret_dir/s.txt", box / "share/secret_file");
    fs::create_symlink(box / "outside/secret_dir", box / "share/secret_dir");
    // A link is judged by where it leads: this one stays inside the share, so it is listed under
    // its own name with its target's size, 2.
    fs::create_symlink(box / "share/inside.txt", box / "share/secret_but_inside");
    const auto result = shares::search_shared_folders("", {(box / "share").string()});
    EXPECT_EQ(rows(result.items),
              (std::vector<Row>{{"file", "inside.txt", 2}, {"file", "secret_but_inside", 2}}));
}

TEST(PeerSearch, ServerRepliesWithTheFirstFiveHundred) {
    test::Sandbox box;
    log::configure((box / "p2p_client.log").string());
    // Written from f519 down to f000, so creation order cannot pass for sorting. With f_dir, 521
    // items match.
    for (int i = 0; i < 520; ++i) box.write(fmt::format("share/f{:03d}.txt", 519 - i), "");
    box.write("share/f_dir/inner.txt", "abc");
    ClientState state;
    state.client_port = 0;
    state.shared_folders.replace({(box / "share").string()});
    peer::PeerFileServer server(state);
    server.start();
    // Waits up to 1000 x 5 ms = 5 s; with client_port 0 the real port is known only after the
    // bind.
    for (int i = 0; i < 1000 && !server.bind_finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string reply = test::peer_exchange(
        server.listening_port(), Json{{"command", "search_files"}, {"query", "F"}});
    const Json parsed = wire::parse(reply);
    EXPECT_EQ(reply.rfind(R"({"status": "success", "files": [{"path": )", 0), 0u);
    // The cut comes after sorting: one folder and 499 files, f000 to f498.
    ASSERT_EQ(parsed["files"].size(), 500u);
    EXPECT_EQ(parsed["files"][0], (Json{{"path", (box / "share/f_dir").string()},
                                        {"size", 3},
                                        {"relative_path", "f_dir"},
                                        {"type", "folder"}}));
    EXPECT_EQ(parsed["files"][1]["relative_path"], "f000.txt");
    EXPECT_EQ(parsed["files"][499]["relative_path"], "f498.txt");
    // Dumping the parsed reply gives the same bytes, which also pins the spacing and key order
    // that a comparison of parsed values could miss.
    EXPECT_EQ(wire::dumps(parsed), reply);
    server.stop();
    log::flush();
    const auto log = test::read_file(box / "p2p_client.log");
    EXPECT_NE(log.find("INFO - Limited search results to 500 items"), std::string::npos);
    // The query was sent as "F"; the log shows it in lower case.
    EXPECT_NE(log.find("INFO - Sent 500 matching items (1 folders, 499 files) for query 'f'"),
              std::string::npos);
    log::close_file();
}
