// Fetching a member's share tree from a peer on loopback: the reply as a browsing peer sends
// it, as a peer built to the base protocol answers, and as a hostile one might.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "downloads/transfer_sockets.h"
#include "fixtures/qt_core_environment.h"
#include "fixtures/scripted_peer.h"
#include "fixtures/share_tree_nodes.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"
#include "people/browse_fetch.h"
#include "wire/browse_reply.h"
#include "wire/message.h"

using namespace zandrel;
using people::BrowseFailed;
using test::ScriptedPeer;
using test::ScriptedReply;
using wire::Json;
using wire::ShareTree;

namespace {

// The second file name holds the byte 0xff, which is never valid in UTF-8, and one folder is
// empty; both have to survive the trip unchanged.
const ShareTree tree =
    test::lay_out({{"/home/bob/Share", {{"a.txt", 3}, {"b\xff.bin", 70}}, {{"Empty", {}, {}}}},
                   {"/srv/music", {}, {{"album", {{"01.ogg", 4000}}, {}}}}});

// Takes the numbers as given instead of deriving them from a tree, so that a test can announce a
// size or count its body does not have.
std::string browse_header(std::size_t size, std::size_t folders, std::size_t files) {
    return wire::dumps(wire::make_browse_header(size, folders, files));
}

// An honest reply: the header gives the length of the encoded body, not the sum of the file sizes,
// and counts taken from the same tree.
std::string granted(const ShareTree& t) {
    const std::string body = wire::encode_browse_body(t);
    return test::framed_reply(browse_header(body.size(), t.folders.size(), t.files.size()), body);
}

downloads::PeerAddresses at(int port) { return {"127.0.0.1", port, "", 0}; }

// The tree, or the text the fetch failed with.
std::variant<ShareTree, std::string> fetch(int port, people::BrowseTarget target = {},
                                           people::BrowseTimeouts timeouts = {5.0, 5.0, 10.0}) {
    // Overwrites whatever the caller put here, so tests choose only the path and depth; the
    // nickname turns up in the expected error texts.
    target.nickname = "bob";
    target.addresses = at(port);
    downloads::TransferSockets sockets;
    try {
        return people::fetch_share_tree(target, nullptr, sockets, timeouts,
                                        [](const std::string&) {});
    } catch (const BrowseFailed& e) {
        // Other exception types are not caught, so a fetch that fails in an unforeseen way fails
        // its test.
        return std::string(e.what());
    }
}

}  // namespace

TEST(BrowseFetch, ATreeArrivesWholeAndTheRequestNamesWhatIsAsked) {
    ScriptedPeer peer({{granted(tree)}});
    const auto got = fetch(peer.port());
    // The message is evaluated only when the assertion fails, and then the variant does hold the
    // string.
    ASSERT_TRUE(std::holds_alternative<ShareTree>(got)) << std::get<std::string>(got);
    EXPECT_EQ(std::get<ShareTree>(got), tree);
    // Only the request matters here, so the result is dropped. The first request has no path or
    // depth key at all, rather than empty ones.
    fetch(peer.port(), {"", {}, std::string("/home/bob/Share"), 1});
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(wire::parse(requests[0]), (Json{{"command", "browse"}}));
    EXPECT_EQ(wire::parse(requests[1]),
              (Json{{"command", "browse"}, {"path", "/home/bob/Share"}, {"depth", 1}}));
}

// Each case scripts what the peer sends, piece by piece, and the exact text the user would get; an
// empty list closes the connection without a byte.
TEST(BrowseFetch, EveryUnusableReplySaysWhy) {
    // A valid body, so that the cases with wrong counts or half the bytes fail for that reason and
    // not for a bad encoding.
    const std::string body = wire::encode_browse_body(tree);
    const std::string no_browsing = "bob's client does not offer browsing";
    struct Case {
        std::string what;
        std::vector<std::string> reply;
        std::string text;
    };
    // The early cases answer with bare JSON, the later ones mostly with a length-prefixed header.
    // A line break inside an error comes out as a visible backslash and n, so a peer cannot add a
    // line of its own, and 5000 bytes of error are cut to 1024 with the full length noted. The 1
    // GB list is refused on its announced size, as no body follows. "notzstd!" is exactly the 8
    // bytes announced, so it fails in decoding and not for its length. "900:" promises more header
    // than arrives, which is incomplete, while "xyz:" is no length and therefore invalid.
    const std::vector<Case> cases = {
        {"a base peer", {R"({"error": "Unknown command"})"}, no_browsing},
        {"in pieces", {R"({"error")", R"(: "Unknown command"})"}, no_browsing},
        {"closed without a word", {}, no_browsing},
        {"refused", {R"({"error": "Access denied"})"}, "Error: Access denied"},
        {"a forged line", {R"({"error": "no\nAccess granted"})"}, "Error: no\\nAccess granted"},
        {"a long error",
         {R"({"error": ")" + std::string(5000, 'x') + R"("})"},
         "Error: " + std::string(1024, 'x') + "... (5000 bytes)"},
        {"an error header",
         {test::framed_reply(R"({"error": "Folder not found"})")},
         "Error: Folder not found"},
        {"another reply",
         {test::framed_reply(R"({"type": "file", "size": 0, "name": "x"})")},
         "Error: Invalid response"},
        {"another encoding",
         {test::framed_reply(
             R"({"type": "browse", "encoding": "gzip", "size": 0, "folders": 0, "files": 0})")},
         "Error: Invalid response"},
        {"too large",
         {test::framed_reply(browse_header(std::size_t{1} << 30, 1, 1))},
         "Error: bob's list of shared files is too large (1.0 GB)"},
        {"counts that do not match",
         {test::framed_reply(browse_header(body.size(), tree.folders.size() + 1, tree.files.size()),
                             body)},
         "Error: Invalid response"},
        {"a negative count",
         {test::framed_reply(
             R"({"type": "browse", "encoding": "zstd", "size": 1, "folders": 1, "files": -4})")},
         "Error: Invalid response"},
        {"a body cut short",
         {test::framed_reply(browse_header(body.size(), tree.folders.size(), tree.files.size()),
                             body.substr(0, body.size() / 2))},
         "Error: Incomplete response"},
        {"no zstd frame",
         {test::framed_reply(browse_header(8, tree.folders.size(), tree.files.size()), "notzstd!")},
         "Error: Invalid response"},
        {"a header cut short", {"900:{\"type\""}, "Error: Incomplete response"},
        {"no length", {"xyz:{}"}, "Error: Invalid response"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer({c.reply});
        const auto got = fetch(peer.port());
        // Guards the std::get below, which would throw if a tree had arrived; it also ends the
        // test at the first such case.
        ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.what;
        EXPECT_EQ(std::get<std::string>(got), c.text) << c.what;
    }
}

TEST(BrowseFetch, AConnectionThatFailsIsSaidAsADownloadSaysIt) {
    int port = 0;
    {
        // Binding to port 0 yields a free port, and leaving the block closes the listener, so the
        // connection is then refused.
        auto listener = net::TcpListener::bind("127.0.0.1", 0);
        port = listener.port();
    }
    EXPECT_EQ(std::get<std::string>(fetch(port)), "Error: Connection refused");
}

TEST(BrowseFetch, APeerThatTricklesItsReplyIsCutOffAtTheWholeReplysTimeLimit) {
    // Each piece comes well within the time a receive waits; all of them would not fit.
    const std::string reply = granted(tree);
    std::vector<std::string> pieces;
    // Pieces of 8 bytes sent 100 ms apart bring roughly 40 bytes in 0.5 s, well short of the whole
    // reply.
    for (std::size_t i = 0; i < reply.size(); i += 8) pieces.push_back(reply.substr(i, 8));
    ScriptedPeer peer({pieces, std::chrono::milliseconds(100)});
    // The last value limits the whole reply and is deliberately below the 1.0 s a single receive
    // may wait, so only the overall limit can end this fetch.
    EXPECT_EQ(std::get<std::string>(fetch(peer.port(), {}, {5.0, 1.0, 0.5})),
              "Error: bob did not send the list within 0.5 s");
}

namespace {

// Linux lists one directory entry per thread of the process here, so the count covers threads
// started by any part of the program.
std::size_t threads_running() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator()));
}

}  // namespace

// A tab closed while its member is still sending stops the exchange and takes its worker
// with it: no thread is left using the connection path the client tears down next.
TEST(BrowseFetch, AFetchThatGoesAwayEndsItsWorkerFirst) {
    const std::string reply = granted(tree);
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < reply.size(); i += 8) pieces.push_back(reply.substr(i, 8));
    ScriptedPeer peer({pieces, std::chrono::milliseconds(200)});
    // Counted with the peer already up and the fetch not yet made, so a difference at the end
    // points to the fetch's worker.
    const std::size_t before = threads_running();
    auto fetch = std::make_unique<people::BrowseFetch>(nullptr);
    fetch->start({"bob", at(peer.port()), std::nullopt, std::nullopt});
    // Once the peer has the request, the worker is in the middle of the exchange; with 200 ms
    // between pieces the reply cannot be finished when the fetch is destroyed.
    ASSERT_TRUE(test::wait_for([&] { return peer.requests().size() == 1; }));
    fetch.reset();
    // Checked at once, without polling: the destructor has to wait for the worker to end, not
    // merely tell it to stop.
    EXPECT_EQ(threads_running(), before);
}
