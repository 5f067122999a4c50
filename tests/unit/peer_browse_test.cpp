// The file server's browse reply, read over loopback from the real server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/peer_protocol.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/share_tree_text.h"
#include "fixtures/wait_for.h"
#include "index/share_indexes.h"
#include "peer/peer_file_server.h"
#include "shares/browse_walk.h"
#include "wire/browse_reply.h"

using namespace zandrel;
using wire::Json;
namespace fs = std::filesystem;

namespace {

// A sandbox with one shared tree, an index over it and a server that is handed that index or has
// to walk the disk. The tests take the same index as the measure of what a reply should hold, so
// it must be in step with the files before a request goes out.
class PeerBrowseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        box.write("share/top.txt", "top");
        // A lone \xed or \xe9 is not valid UTF-8, so these two names show whether raw bytes
        // survive the trip.
        box.write("share/Mart\xednez/caf\xe9.mp3", std::string(700, 'c'));
        box.write("share/Music/album/01.flac", std::string(1000, 'f'));
        box.write("share/Music/album/deep/02.flac", std::string(2000, 'f'));
        fs::create_directories(box / "share/Empty");
        box.write("outside/secret.txt", "secret");
        state.client_port = 0;
        state.shared_folders.replace(folders);
        indexes.sync(folders);
    }
    // Served from the index, or by the walk when `with_index` is off.
    int start(bool with_index = true) {
        server = std::make_unique<peer::PeerFileServer>(state, peer::PeerFileServer::PortPicker{},
                                                        nullptr, with_index ? &indexes : nullptr);
        server->start();
        // The bind may still be under way when start() returns, so the port is read after
        // bind_finished().
        EXPECT_TRUE(test::poll_for([this] { return server->bind_finished(); }));
        return server->listening_port();
    }

    // Names that do not compress, so that the body is far more than the limit lets out at once.
    void share_incompressible_names() {
        // 100 random bytes in hex make a name of 200 characters that cannot contain a slash or a
        // null byte. Hex still packs to about half, which leaves some 100,000 bytes for 1000
        // names. Seeding with `i` gives the same names on every run.
        for (int i = 0; i < 1000; ++i) {
            std::string name;
            for (const char byte : test::random_bytes(100, static_cast<unsigned>(i)))
                name += fmt::format("{:02x}", static_cast<unsigned char>(byte));
            box.write("share/many/" + name, "");
        }
        // Syncing to an empty list first makes the share a new folder for the second call, so the
        // files written since SetUp() get into the index.
        indexes.sync({});
        indexes.sync(folders);
    }

    test::Sandbox box;
    std::string share = (box / "share").string();
    FolderList folders = {share};
    ClientState state;
    index::ShareIndexes indexes;
    // Declared last and so destroyed first, while the state and the index it points to still
    // exist.
    std::unique_ptr<peer::PeerFileServer> server;
};

// The tree a reply carries, checked against its header.
wire::ShareTree read_tree(const test::PeerReply& reply) {
    const auto& header = reply.header.json;
    EXPECT_EQ(header["type"], "browse");
    EXPECT_EQ(header["encoding"], "zstd");
    EXPECT_TRUE(reply.complete && reply.ended_after);
    // The counts come from the header, so the body is decoded against what the header promised.
    return wire::decode_browse_body(reply.body, header["folders"].get<std::size_t>(),
                                    header["files"].get<std::size_t>());
}

}  // namespace

TEST_F(PeerBrowseTest, AnswersWithTheTreeTheIndexHolds) {
    struct Case {
        const char* what;
        Json request;
        // A depth of 0 here stands for a request without "depth"; sent over the wire, 0 is
        // refused.
        shares::BrowseRequest expected;
    };
    const std::vector<Case> cases = {
        {"every shared folder", {{"command", "browse"}}, {}},
        {"a folder inside",
         {{"command", "browse"}, {"path", share + "/Music"}},
         {share + "/Music", 0}},
        {"one level", {{"command", "browse"}, {"depth", 1}}, {std::nullopt, 1}},
        {"a folder, two levels",
         {{"command", "browse"}, {"path", share}, {"depth", 2}},
         {share, 2}},
        {"a name that is not UTF-8",
         {{"command", "browse"}, {"path", share + "/Mart\xednez"}},
         {share + "/Mart\xednez", 0}},
    };
    // Both ways of answering are held to the tree from the index, so the walk has to agree with it
    // in content and order.
    for (const bool with_index : {true, false}) {
        const int port = start(with_index);
        for (const auto& c : cases) {
            const auto reply = test::fetch(port, c.request);
            ASSERT_TRUE(reply) << c.what;
            const auto expected = indexes.browse(c.expected, folders).tree;
            // Compared as text, so key order and spacing count too. The doubled braces are how fmt
            // writes a single one.
            EXPECT_EQ(
                reply->header.text,
                fmt::format(R"({{"type": "browse", "encoding": "zstd", "size": {}, )"
                            R"("folders": {}, "files": {}}})",
                            reply->body.size(), expected.folders.size(), expected.files.size()))
                << c.what;
            EXPECT_EQ(read_tree(*reply), expected) << c.what << (with_index ? "" : ", walked");
        }
        // start() builds the new server before its assignment drops the old one; the reset keeps
        // two from sharing `state`.
        server.reset();
    }

    // What the index holds, seen through the reply: the sums and the bytes of each name.
    const auto tree = read_tree(*test::fetch(start(), Json{{"command", "browse"}}));
    ASSERT_EQ(tree.root_count, 1u);
    EXPECT_EQ(tree.folders[0].name, share);
    EXPECT_EQ(tree.folders[0].total_files, 4u);
    // top.txt has 3 bytes, the mp3 700 and the two flac files 1000 and 2000, which makes 3703. The
    // file in "outside" adds nothing.
    EXPECT_EQ(tree.folders[0].total_size, 3703u);
    const auto odd = std::find_if(tree.folders.begin(), tree.folders.end(),
                                  [](const auto& f) { return f.name == "Mart\xednez"; });
    ASSERT_NE(odd, tree.folders.end());
    ASSERT_EQ(odd->file_count, 1u);
    // A folder points into the one flat list of files: its own start at `first_file` and run for
    // `file_count` entries.
    EXPECT_EQ(tree.files[odd->first_file].name, "caf\xe9.mp3");
    EXPECT_EQ(tree.files[odd->first_file].size, 700u);
}

TEST_F(PeerBrowseTest, RefusesWhatItWouldNotServe) {
    const int port = start();
    struct Case {
        Json request;
        std::string reply;
    };
    // A path outside the share is denied, also when it is spelt through "..". Inside the share, a
    // missing name and a plain file both count as no folder.
    const std::vector<Case> cases = {
        {{{"command", "browse"}, {"path", (box / "outside").string()}},
         R"({"error": "Access denied"})"},
        {{{"command", "browse"}, {"path", share + "/../outside"}}, R"({"error": "Access denied"})"},
        {{{"command", "browse"}, {"path", share + "/missing"}}, R"({"error": "Folder not found"})"},
        {{{"command", "browse"}, {"path", share + "/top.txt"}}, R"({"error": "Folder not found"})"},
        {{{"command", "browse"}, {"path", 5}}, R"({"error": "Server error: 'path' is not text"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::peer_exchange(port, c.request), c.reply) << c.request;
    const std::string bad_depth =
        R"({"error": "Server error: 'depth' is not a whole number from 1 to 1000"})";
    // 0 and 1001 lie just past the two ends of the range. The last value is the largest unsigned
    // 64-bit number, which would turn into -1 if it were forced into a signed one.
    for (const Json& depth : {Json(0), Json(1001), Json(-1), Json(2.5), Json("3"), Json(true),
                              Json(18446744073709551615ULL)}) {
        EXPECT_EQ(test::peer_exchange(port, Json{{"command", "browse"}, {"depth", depth}}),
                  bad_depth)
            << depth;
    }
    // The upper end itself is accepted, and as the tree is far shallower than 1000 levels the
    // answer equals the one without a limit.
    const auto deepest = test::fetch(port, Json{{"command", "browse"}, {"depth", 1000}});
    ASSERT_TRUE(deepest);
    EXPECT_EQ(read_tree(*deepest), indexes.browse({}, folders).tree);
}

TEST_F(PeerBrowseTest, TheBodyGoesOutUnderTheUploadLimit) {
    share_incompressible_names();
    state.upload_speed_limit = 10;  // the body would take ten seconds
    const int port = start();
    auto socket = test::send_peer_request(port, Json{{"command", "browse"}});
    const auto header = test::read_reply_header(socket);
    ASSERT_TRUE(header);
    const auto size = header->json["size"].get<std::size_t>();
    ASSERT_GT(size, 100'000u);
    // The header has been read, so the body is under way and the stop lands in the middle of it.
    server->stop();
    // Cut short, and nothing but body bytes: no error reply after them.
    const auto body = test::read_to_end(socket);
    EXPECT_LT(body.size(), size);
    EXPECT_EQ(body.find("Server error"), std::string::npos);
}

// Each browse answer holds a whole tree: a crowd of browsers waits its turn instead of
// holding one tree a connection.
TEST_F(PeerBrowseTest, OnlyAFewBrowsesAreAnsweredAtOnce) {
    share_incompressible_names();
    state.upload_speed_limit = 10;  // each answer stays busy for seconds
    const int port = start();
    std::vector<net::TcpSocket> answering;
    for (std::size_t i = 0; i < peer::PeerFileServer::max_browse_answers; ++i) {
        answering.push_back(test::send_peer_request(port, Json{{"command", "browse"}}));
        // A header that has arrived proves that this answer has taken its turn; without the wait
        // the next request could get in first.
        ASSERT_TRUE(test::read_reply_header(answering.back())) << i;
    }
    // Cut, so that a failure does not print a whole body.
    EXPECT_EQ(test::peer_exchange(port, Json{{"command", "browse"}}).substr(0, 100),
              R"({"error": "Server busy"})");
    // Other requests are not held up.
    EXPECT_NE(test::peer_exchange(port, Json{{"command", "user_info"}}).find("\"success\""),
              std::string::npos);
    // A finished answer gives its turn back.
    state.upload_speed_limit = 0;
    // Closing the sockets ends the answers still being sent. Their turns come back a little later,
    // hence the polling.
    answering.clear();
    EXPECT_TRUE(test::poll_for([&] {
        return test::fetch(port, Json{{"command", "browse"}}).has_value();
    }));
}
