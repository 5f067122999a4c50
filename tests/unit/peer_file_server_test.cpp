/*
 * Runs the real file server in the test process and talks to it over loopback, comparing replies
 * byte for byte, log lines and thread counts. A request is one piece of JSON; a successful
 * download is answered by a length, a colon, a JSON header and then the raw content, while an
 * error is bare JSON. The fixture's start() waits for the bind, so state that the server reads at
 * start has to be set before it. The server logs and finishes on its own threads, so effects that
 * a reply does not prove are polled for.
 */
#include "peer/peer_file_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "base/app_log.h"
#include "fixtures/hostile_client.h"
#include "fixtures/hostile_json.h"
#include "fixtures/no_ipv6.h"
#include "fixtures/peer_protocol.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"

using namespace zandrel;
using namespace std::chrono_literals;
using wire::Json;
namespace fs = std::filesystem;
using test::random_bytes;
using test::set_modified_ns;

namespace {

using test::poll_for;

// Puts the header's length in bytes and a colon before it: a header of 44 bytes starts with "44:".
std::string framed(const std::string& header) {
    return std::to_string(header.size()) + ":" + header;
}

// Binds to port 0 so that the system picks a free port, then lets it go on return. The number is
// free at that moment but not reserved.
int free_port() {
    auto l = net::TcpListener::bind("0.0.0.0", 0);
    return l.port();
}

// A running server over a sandbox whose "share" folder is shared, with the log in the sandbox.
class PeerServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(box / "share");
        share = (box / "share").string();
        log::configure((box / "p2p_client.log").string());
        state.client_port = 0;
        state.shared_folders.replace({share});
    }
    // The server goes before the log is closed, since its threads write there. It also has to go
    // before the members are destroyed: `mutex` and `statuses` are declared after `server`, so
    // they would vanish first while its signal could still use them.
    void TearDown() override {
        server.reset();
        log::close_file();
    }
    // Starts a server and returns its port, or 0 if it got none. A picker, when given, supplies
    // the ports to try after the configured one turns out to be taken.
    int start(peer::PeerFileServer::PortPicker picker = {}) {
        server = std::make_unique<peer::PeerFileServer>(state, std::move(picker));
        if (connection_timeout_s) server->set_connection_timeout(*connection_timeout_s);
        // Connected before start() so that the status of the bind is not missed. The direct
        // connection runs the handler in the thread that emits, as no event loop runs here to
        // deliver a queued call; that is why the list needs the mutex.
        QObject::connect(
            server.get(), &peer::PeerFileServer::status_changed, &context,
            [this](const QString& t) {
                std::lock_guard lock(mutex);
                statuses.push_back(t.toStdString());
            },
            Qt::DirectConnection);
        server->start();
        // bind_finished() also becomes true when no port could be bound, so this wait ends in both
        // cases.
        EXPECT_TRUE(poll_for([this] { return server->bind_finished(); }));
        return server->listening_port();
    }
    // Flushes first, so that lines logged so far are in the file when it is read.
    std::string log_text() {
        log::flush();
        return test::read_file(box / "p2p_client.log");
    }
    std::vector<std::string> status_texts() {
        std::lock_guard lock(mutex);
        return statuses;
    }

    test::Sandbox box;
    std::string share;
    ClientState state;
    QObject context;
    std::unique_ptr<peer::PeerFileServer> server;
    std::optional<double> connection_timeout_s;  // absent: the server's own
    std::mutex mutex;
    std::vector<std::string> statuses;
};

}  // namespace

TEST_F(PeerServerTest, SendsAFileByteForByte) {
    const std::string content = random_bytes(300'000, 1);
    const auto path = box.write("share/docs/data.bin", content).string();
    const int port = start();
    ASSERT_GT(port, 0);
    // The whole list is compared, so a second status message would fail the test as well.
    EXPECT_EQ(status_texts(), std::vector<std::string>{fmt::format("File server: port {}", port)});
    EXPECT_EQ(state.client_port.load(), port);

    auto reply = test::fetch(port, Json{{"command", "download"}, {"file_path", path}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.text, R"({"type": "file", "size": 300000, "name": "data.bin"})");
    EXPECT_EQ(reply->header.length_text, std::to_string(reply->header.text.size()));
    EXPECT_TRUE(reply->ended_after);
    // A plain truth check, so that a failure does not print 300,000 random bytes.
    EXPECT_TRUE(reply->body == content);
    EXPECT_TRUE(poll_for(
        [&] { return log_text().find("Successfully sent file: " + path) != std::string::npos; }));
}

TEST_F(PeerServerTest, ServesBothFamiliesAndNamesEachPeerByItsOwnAddress) {
    const auto path = box.write("share/a.txt", "hello").string();
    const int port = start();
    ASSERT_GT(port, 0);
    struct Case {
        std::string host;
        std::string logged_as;  // an IPv4 peer never shows as ::ffff:127.0.0.1
    };
    // An IPv6 address is logged in brackets, which keeps its colons apart from the one before the
    // port.
    for (const Case& c : {Case{"127.0.0.1", "from 127.0.0.1:"}, Case{"::1", "from [::1]:"}}) {
        auto socket = net::TcpSocket::connect(c.host, port, 10);
        socket.send_all(wire::dumps(Json{{"command", "download"}, {"file_path", path}}));
        auto reply = test::read_peer_reply(socket);
        ASSERT_TRUE(reply) << c.host;
        EXPECT_EQ(reply->body, "hello") << c.host;
        // The log line is polled for, because the peer can have its reply before the line is in
        // the file.
        EXPECT_TRUE(poll_for([&] {
            return log_text().find("Handling file request " + c.logged_as) != std::string::npos;
        })) << c.host;
    }
}

TEST_F(PeerServerTest, ListensOnIpv4AloneWhereTheSystemHasNoIpv6) {
    const auto path = box.write("share/a.txt", "hello").string();
    // Built without the fixture's start(), because server->start() has to run on the filtered
    // thread below.
    server = std::make_unique<peer::PeerFileServer>(state);
    // The server's threads come from this one, and so see no IPv6 either.
    bool filtered = false;
    // A thread of its own takes the filter, so the test's thread and later tests keep IPv6. The
    // join comes before `filtered` is read.
    std::thread([&] {
        filtered = test::refuse_ipv6_sockets();
        if (filtered) server->start();
    }).join();
    ASSERT_TRUE(filtered);
    ASSERT_TRUE(poll_for([this] { return server->bind_finished(); }));
    ASSERT_GT(server->listening_port(), 0);
    const auto reply =
        test::fetch(server->listening_port(), Json{{"command", "download"}, {"file_path", path}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello");
}

TEST_F(PeerServerTest, RepliesExactBytes) {
    box.write("share/a.txt", "hello");
    box.write("share/empty.txt", "");
    box.write("share/sp\xc3\xa9.txt", "x");
    const int port = start();
    struct Case {
        std::string path;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {share + "/a.txt", "44:{\"type\": \"file\", \"size\": 5, \"name\": \"a.txt\"}hello"},
        {share + "/empty.txt", "48:{\"type\": \"file\", \"size\": 0, \"name\": \"empty.txt\"}"},
        {share + "/sp\xc3\xa9.txt",
         "51:{\"type\": \"file\", \"size\": 1, \"name\": \"sp\\u00e9.txt\"}x"},
        {share + "/missing.txt", "{\"error\": \"File not found\"}"},
        // A path spelt with "." and ".." is served under its normalised form.
        {share + "/./sub/../a.txt",
         "44:{\"type\": \"file\", \"size\": 5, \"name\": \"a.txt\"}hello"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::peer_exchange(port, Json{{"command", "download"}, {"file_path", c.path}}),
                  c.reply)
            << c.path;
    // 27 is the bare JSON: an error carries no length prefix and no line end.
    EXPECT_EQ(test::peer_exchange(
                  port, Json{{"command", "download"}, {"file_path", share + "/missing.txt"}})
                  .size(),
              27u);
}

TEST_F(PeerServerTest, HonoursAnOffsetWithinTheFileAndTellsTheModificationTime) {
    const auto path = box.write("share/a.txt", "hello");
    // The digits go down to the single nanosecond, so a time rounded on its way through a
    // floating-point number would show.
    set_modified_ns(path, 1'700'000'000'123'456'789);
    const int port = start();
    // Every request that carries `offset`, whatever its value, learns the time to the
    // nanosecond; only a whole number within the file moves the body's start.
    const std::string whole =
        framed(
            R"({"type": "file", "size": 5, "name": "a.txt", "modified_ns": 1700000000123456789})") +
        "hello";
    struct Case {
        Json offset;
        std::string reply;
    };
    // "size" stays the length of the whole file, and "offset" appears only when the start has
    // moved. Offset 2 of "hello" leaves "llo"; 5 is the end of the file and valid, with an empty
    // body; 6 is past it and gets the whole file, as do the negative, the fraction, the text and
    // null.
    const std::vector<Case> cases = {
        {2, framed(R"({"type": "file", "size": 5, "name": "a.txt", "offset": 2, )"
                   R"("modified_ns": 1700000000123456789})") +
                "llo"},
        {5, framed(R"({"type": "file", "size": 5, "name": "a.txt", "offset": 5, )"
                   R"("modified_ns": 1700000000123456789})")},
        {0, whole},
        {-3, whole},
        {6, whole},
        {2.5, whole},
        {"2", whole},
        {nullptr, whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wire::dumps(c.offset));
        const Json request{
            {"command", "download"}, {"file_path", share + "/a.txt"}, {"offset", c.offset}};
        EXPECT_EQ(test::peer_exchange(port, request), c.reply);
    }
    // The log gives the full size of 5 and the starting byte, not the 3 bytes sent.
    EXPECT_TRUE(poll_for([&] {
        return log_text().find("Sent file " + share + "/a.txt (5 bytes) from byte 2") !=
               std::string::npos;
    }));
}

TEST_F(PeerServerTest, AnswersEveryErrorWithItsText) {
    box.write("share/sub/file.txt", "f");
    box.write("outside/secret.txt", "s");
    // Two ways out of the share by name alone: a link to a file and a link to a folder. Both paths
    // look as if they were inside, so the text of the path cannot give them away.
    fs::create_symlink(box / "outside/secret.txt", box / "share/link_out");
    fs::create_symlink(box / "outside", box / "share/dir_out");
    const int port = start();
    const auto error = [](const std::string& text) { return wire::dumps(Json{{"error", text}}); };
    struct Case {
        std::string request;
        std::string reply;
    };
    const std::string outside = (box / "outside").string();
    // Each request gets its exact reply. A path of share + "2/x" begins with the same characters
    // as the share but is a sibling, so a plain prefix test would let it in. A backslash is an
    // ordinary character in a Linux name, so that path names a sibling too. A folder asked for as
    // a file, or a file as a folder, is answered as not found.
    const std::vector<Case> cases = {
        {R"({"command": })", error("Invalid request format")},
        {"{}", error("Invalid request encoding")},
        {"[]", error("Invalid request encoding")},
        {wire::dumps(Json{{"command", "download"}, {"file_path", outside + "/secret.txt"}}),
         error("Access denied")},
        {wire::dumps(
             Json{{"command", "download"}, {"file_path", share + "/../outside/secret.txt"}}),
         error("Access denied")},
        {wire::dumps(Json{{"command", "download"}, {"file_path", share + "/link_out"}}),
         error("Access denied")},
        {wire::dumps(Json{{"command", "download"}, {"file_path", share + "2/x"}}),
         error("Access denied")},
        {wire::dumps(Json{{"command", "download_folder"}, {"folder_path", outside}}),
         error("Access denied")},
        {wire::dumps(Json{{"command", "download_folder"}, {"folder_path", share + "/dir_out"}}),
         error("Access denied")},
        {wire::dumps(Json{{"command", "download"}, {"file_path", share + "/sub"}}),
         error("File not found")},
        {wire::dumps(
             Json{{"command", "download_folder"}, {"folder_path", share + "/sub/file.txt"}}),
         error("Folder not found")},
        {wire::dumps(Json{{"command", "download_folder"}, {"folder_path", share + "/nothing"}}),
         error("Folder not found")},
        // Doubled, mixed and foreign separators, and names longer than the system allows.
        {wire::dumps(
             Json{{"command", "download"}, {"file_path", share + "//..//outside//secret.txt"}}),
         error("Access denied")},
        {wire::dumps(Json{{"command", "download"},
                          {"file_path", share + "/./sub/.//../../outside/secret.txt"}}),
         error("Access denied")},
        {wire::dumps(
             Json{{"command", "download"}, {"file_path", share + "\\..\\outside\\secret.txt"}}),
         error("Access denied")},
        {wire::dumps(Json{
             {"command", "download"},
             {"file_path", share + "/" + std::string(5000, 'a') + "/../../outside/secret.txt"}}),
         error("Access denied")},
        // Too long to resolve, so its links cannot be checked.
        {wire::dumps(
             Json{{"command", "download"}, {"file_path", share + "/" + std::string(300'000, 'a')}}),
         error("Access denied")},
        // Nesting past the parser's limit, bare and inside a request; huge numbers.
        {test::nested_lists(test::hostile_depth), error("Invalid request format")},
        {R"({"command": "download", "file_path": )" + test::nested_lists(test::hostile_depth) + "}",
         error("Invalid request format")},
        {R"({"command": "download", "file_path": 1e999999})", error("Invalid request format")},
        {R"({"command": "download", "file_path": )" + std::string(100'000, '9') + "}",
         error("Invalid request format")},
        {wire::dumps(Json{{"command", "upload"}}), error("Unknown command")},
        {wire::dumps(Json{{"file_path", share + "/sub/file.txt"}}), error("Unknown command")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::peer_exchange(port, c.request), c.reply) << c.request;

    // These are valid JSON, but the handler fails on a missing field or a wrong type. The text
    // after the prefix is left open; the reply as a whole must still parse.
    for (const std::string request :
         {R"([1, 2])", R"({"command": "download"})", R"({"command": "download", "file_path": 5})",
          R"({"command": "search_files", "query": null})"}) {
        const auto reply = test::peer_exchange(port, request);
        // rfind with position 0 can match only at the start, so this is a test for a prefix.
        EXPECT_EQ(reply.rfind(R"({"error": "Server error: )", 0), 0u) << request << " -> " << reply;
        EXPECT_NO_THROW(wire::parse(reply)) << reply;
    }
    EXPECT_NE(log_text().find("Access denied for: " + share + "/link_out"), std::string::npos);
    // Still serving after all of them.
    const auto served =
        test::fetch(port, Json{{"command", "download"}, {"file_path", share + "/sub/file.txt"}});
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, "f");
    // The refusals' log lines stay short.
    EXPECT_EQ(log_text().find(std::string(2000, '[')), std::string::npos);
}

TEST_F(PeerServerTest, ClosesWithoutReplyWhenNothingArrives) {
    const int port = start();
    // Shutting down the sending side tells the server that no request will come, while the socket
    // can still receive a reply if there were one.
    auto socket = net::TcpSocket::connect("127.0.0.1", port, 10);
    ::shutdown(socket.fd(), SHUT_WR);
    EXPECT_EQ(test::read_to_end(socket), "");
    EXPECT_TRUE(poll_for(
        [&] { return log_text().find("WARNING - No data received") != std::string::npos; }));
}

// The tree holds five files to send, with 15 bytes in all: top.txt 3, z.txt 0, the link "again" 3,
// inner.txt 5 and d.txt 4. The empty folder gets no entry, and the link that leads outside is left
// out without failing the request.
TEST_F(PeerServerTest, SendsAFolderInWalkOrder) {
    const auto folder = box / "share/album";
    box.write("share/album/sub/deeper/d.txt", "dddd");
    box.write("share/album/sub/inner.txt", "inner");
    box.write("share/album/top.txt", "top");
    box.write("share/album/z.txt", "");
    box.write("outside/secret.txt", "secret");
    fs::create_directories(folder / "empty");
    fs::create_symlink(box / "outside/secret.txt", folder / "leak");
    fs::create_symlink(folder / "top.txt", folder / "again");
    const int port = start();

    // The folder's own files in listing order, then the subfolder's, then the one below it.
    std::vector<std::string> names;
    // The listing order is up to the file system, so it is read from the same folder instead of
    // being written down here. is_directory() follows links, which keeps "again" in the list as a
    // file.
    for (const auto& e : fs::directory_iterator(folder))
        if (!fs::is_directory(e.path()) && e.path().filename() != "leak")
            names.push_back(e.path().filename().string());
    std::vector<std::pair<std::string, std::string>> expected;  // relative path, content
    for (const auto& n : names)
        expected.emplace_back(n, n == "again" ? "top" : test::read_file(folder / n));
    // Each level has a single subfolder with files, so the expected order does not depend on how
    // sibling folders are listed.
    expected.emplace_back("sub/inner.txt", "inner");
    expected.emplace_back("sub/deeper/d.txt", "dddd");

    Json files = Json::array();
    std::string body;
    for (const auto& [rel, content] : expected) {
        files.push_back(Json{
            {"path", (folder / rel).string()}, {"relative_path", rel}, {"size", content.size()}});
        // The contents follow each other with nothing between them; a peer splits the body by the
        // sizes in the header.
        body += content;
    }
    const Json header{{"type", "folder"},
                      {"name", "album"},
                      {"total_files", expected.size()},
                      {"total_size", body.size()},
                      {"files", files}};
    const auto reply = test::peer_exchange(
        port, Json{{"command", "download_folder"}, {"folder_path", folder.string()}});
    const std::string header_text = wire::dumps(header);
    EXPECT_EQ(reply, fmt::format("{}:{}{}", header_text.size(), header_text, body));
}

TEST_F(PeerServerTest, FolderRequestThatAsksGetsEachEntrysModificationTime) {
    const auto folder = box / "share/album";
    set_modified_ns(box.write("share/album/a.txt", "aa"), 1'600'000'000'000'000'001);
    set_modified_ns(box.write("share/album/sub/b.txt", "b"), -5);  // before the epoch
    const int port = start();
    struct Case {
        Json asks;  // the request's `modified_ns`; null: not in the request
        bool told;
    };
    // Only the JSON value true asks for the times. The text "true" and the number 1 do not, and
    // null stands for a request without the key.
    for (const auto& c : {Case{true, true}, Case{nullptr, false}, Case{false, false},
                          Case{"true", false}, Case{1, false}}) {
        SCOPED_TRACE(wire::dumps(c.asks));
        Json request{{"command", "download_folder"}, {"folder_path", folder.string()}};
        if (!c.asks.is_null()) request["modified_ns"] = c.asks;
        auto reply = test::fetch(port, request);
        ASSERT_TRUE(reply);
        // "aa" and then "b": asking for the times changes the header and not the body.
        EXPECT_EQ(reply->body, "aab");
        const Json& files = reply->header.json["files"];
        ASSERT_EQ(files.size(), 2u);
        Json a{{"path", (folder / "a.txt").string()}, {"relative_path", "a.txt"}, {"size", 2}};
        Json b{
            {"path", (folder / "sub/b.txt").string()}, {"relative_path", "sub/b.txt"}, {"size", 1}};
        // An entry whose time was not asked for must lack the key altogether, which the comparison
        // as text makes sure of.
        if (c.told) {
            a["modified_ns"] = 1'600'000'000'000'000'001;
            b["modified_ns"] = -5;
        }
        EXPECT_EQ(wire::dumps(files[0]), wire::dumps(a));
        EXPECT_EQ(wire::dumps(files[1]), wire::dumps(b));
    }
}

// A link inside a share may not lead out of it, but the shared folder itself may be a link: its
// target then is the share. The files lie in "real", which is not in the list under that name.
TEST_F(PeerServerTest, SharedFolderItselfCanBeFetchedAndMayBeALink) {
    box.write("real/a.txt", "aaa");
    fs::create_symlink(box / "real", box / "linked");
    state.shared_folders.replace({(box / "linked").string()});
    const int port = start();
    auto file = test::fetch(
        port, Json{{"command", "download"}, {"file_path", (box / "linked/a.txt").string()}});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body, "aaa");
    auto folder = test::fetch(
        port, Json{{"command", "download_folder"}, {"folder_path", (box / "linked").string()}});
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->header.json["total_files"], 1);
    EXPECT_EQ(folder->body, "aaa");
}

TEST_F(PeerServerTest, LinksThatStayInsideTheShareAreServed) {
    box.write("share/data.txt", "inside");
    box.write("share/sub/deep.txt", "deeper");
    // A relative target is resolved from the folder that holds the link, here the share itself.
    fs::create_symlink("data.txt", box / "share/relative_link");
    // Absolute targets: refused by openat2's RESOLVE_BENEATH, served after the real-path check.
    fs::create_symlink(box / "share/data.txt", box / "share/absolute_link");
    fs::create_symlink(box / "share/sub", box / "share/absolute_folder_link");
    const int port = start();
    for (const char* name : {"data.txt", "relative_link", "absolute_link"}) {
        auto file =
            test::fetch(port, Json{{"command", "download"}, {"file_path", share + "/" + name}});
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(file->body, "inside") << name;
    }
    // Here the link stands in the middle of the path and not at its end, so the folder on the way
    // has to be resolved as well.
    auto deep = test::fetch(port, Json{{"command", "download"},
                                       {"file_path", share + "/absolute_folder_link/deep.txt"}});
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->body, "deeper");
}

// Another local user swaps a shared name for a link to a file outside, over and over, while a
// peer downloads it: what the check passed is what is opened, so no outside byte goes out.
namespace {

// A request for a name that a swapper keeps replacing with a link to a file outside the share.
enum class Swapped { file, folder };

// Lets GoogleTest print the parameter as a word instead of its raw bytes.
void PrintTo(Swapped s, std::ostream* out) { *out << (s == Swapped::file ? "File" : "Folder"); }

class PeerServerRaceTest : public PeerServerTest, public ::testing::WithParamInterface<Swapped> {};

}  // namespace

// Each case makes thousands of requests within its seconds; a server that follows the link
// sends outside bytes within the first few hundred.
TEST_P(PeerServerRaceTest, ANameSwappedForALinkOutsideNeverSendsTheOutsideBytes) {
    // Both files have 4096 bytes, so the size cannot tell them apart, and they share no letter: a
    // single 'o' in a body is proof of an outside byte.
    const std::string inside(4096, 'i');
    box.write("outside/secret.bin", std::string(4096, 'o'));
    box.write("share/race/a.bin", inside);
    const fs::path name = box / "share/race/file.bin";
    box.write("share/race/file.bin", inside);
    const int port = start();

    std::atomic<bool> stop = false;
    // Link and copy are made under temporary names and then renamed over the real one. A rename
    // replaces its target in one step, so a request finds either the link or a full file, never a
    // gap. Errors go to `ec` and are ignored, since the next round tries again.
    std::thread swapper([&] {
        const fs::path link = box / "share/race/link.tmp", copy = box / "share/race/copy.tmp";
        while (!stop) {
            std::error_code ec;
            fs::create_symlink(box / "outside/secret.bin", link, ec);
            fs::rename(link, name, ec);
            fs::copy_file(box / "share/race/a.bin", copy, fs::copy_options::overwrite_existing, ec);
            fs::rename(copy, name, ec);
        }
    });
    const Json request =
        GetParam() == Swapped::file
            ? Json{{"command", "download"}, {"file_path", name.string()}}
            : Json{{"command", "download_folder"}, {"folder_path", share + "/race"}};
    // `served` keeps the test honest: a server that refused everything would send no outside byte
    // either, so at least one reply must carry the shared content.
    std::size_t downloads = 0, served = 0, outside_bytes = 0;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
        const auto reply = test::fetch(port, request);
        ++downloads;
        if (!reply) continue;  // refused, or ended before the header
        const std::string& body = reply->body;
        // Counted in the body alone, as the header has an 'o' in names and keys of its own.
        // Incomplete replies count too.
        outside_bytes += static_cast<std::size_t>(std::count(body.begin(), body.end(), 'o'));
        if (reply->complete && body.find(inside) != std::string::npos) ++served;
    }
    // The swapper is joined before the checks, because a thread that is still joinable when
    // destroyed ends the whole process.
    stop = true;
    swapper.join();
    EXPECT_EQ(outside_bytes, 0u);
    EXPECT_GT(served, 0u);
    RecordProperty("downloads", std::to_string(downloads));
    RecordProperty("served", std::to_string(served));
    std::printf("%zu downloads, %zu served the shared bytes, %zu outside bytes\n", downloads,
                served, outside_bytes);
}

INSTANTIATE_TEST_SUITE_P(Requests, PeerServerRaceTest,
                         ::testing::Values(Swapped::file, Swapped::folder),
                         [](const auto& param_info) {
                             // The suffix in the test's name, which may contain only letters,
                             // digits and underscores.
                             return std::string(param_info.param == Swapped::file ? "File"
                                                                                  : "Folder");
                         });

// A paced first entry gives time to change the second one after the manifest went out.
TEST_F(PeerServerTest, FolderEntriesAreSentAtExactlyTheirManifestSize) {
    // 60 KB at a limit of 100 takes a good half second, which is the time there is to change the
    // second file.
    const std::string first = random_bytes(60 * 1024, 2);
    for (const bool shrink : {true, false}) {
        SCOPED_TRACE(shrink ? "shrunk" : "grown");
        const std::string name = shrink ? "shrinks" : "grows";
        box.write("share/" + name + "/1.bin", first);
        // It lies in a subfolder, so it is sent after the folder's own file, whatever the listing
        // order.
        const auto second = box.write("share/" + name + "/2/last.bin", "0123456789");
        state.upload_speed_limit = 100;
        const int port = start();
        auto socket = test::send_peer_request(
            port, Json{{"command", "download_folder"}, {"folder_path", share + "/" + name}});
        // Once the header is here the sizes are fixed; changing the file any earlier could alter
        // the manifest itself.
        auto header = test::read_reply_header(socket);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->json["total_size"], first.size() + 10);
        if (shrink)
            fs::resize_file(second, 4);
        else
            box.write("share/" + name + "/2/last.bin", "0123456789ABCDEF");
        const std::string body = test::read_to_end(socket);
        // A file cut to 4 of its 10 bytes leaves the body short, and the transfer ends with an
        // error in the log. One grown to 16 bytes is sent up to the tenth, so the total still
        // matches the header.
        if (shrink) {
            EXPECT_LT(body.size(), first.size() + 10);
            EXPECT_TRUE(poll_for([&] {
                return log_text().find("Error sending folder: the file ended after") !=
                       std::string::npos;
            }));
        } else {
            EXPECT_TRUE(body == first + "0123456789");
        }
        server.reset();
    }
}

TEST_F(PeerServerTest, BindsAnotherRandomPortWhenItsPortIsTaken) {
    // Held open until the test ends, so the configured port stays taken.
    auto taken = net::TcpListener::bind("0.0.0.0", 0);
    state.client_port = taken.port();
    const int replacement = free_port();
    const int port = start([&] { return replacement; });
    EXPECT_EQ(port, replacement);
    // The port in use is written back to the state, where the rest of the program finds it.
    EXPECT_EQ(state.client_port.load(), replacement);
    // The failed first try is not reported as a status; it shows in the log.
    EXPECT_EQ(status_texts(),
              std::vector<std::string>{fmt::format("File server: port {}", replacement)});
    EXPECT_NE(log_text().find(fmt::format("INFO - Port in use, trying {}", replacement)),
              std::string::npos);
}

TEST_F(PeerServerTest, GivesUpAfterFiveTakenPorts) {
    auto taken = net::TcpListener::bind("0.0.0.0", 0);
    state.client_port = taken.port();
    int draws = 0;
    // The picker offers the taken port every time, so each try fails and `draws` shows where the
    // server stops asking.
    EXPECT_EQ(start([&] {
                  ++draws;
                  return taken.port();
              }),
              0);
    EXPECT_EQ(draws, 5);
    EXPECT_EQ(status_texts(), std::vector<std::string>{"Could not start file server"});
    const auto log = log_text();
    EXPECT_NE(log.find("ERROR - Could not find available port for file server"), std::string::npos);
    // A failed start leaves the configured port as it was.
    EXPECT_EQ(state.client_port.load(), taken.port());
}

TEST_F(PeerServerTest, StartsAndStopsRepeatedly) {
    box.write("share/a.txt", "hello");
    for (int round = 0; round < 20; ++round) {
        // The first round leaves its port in state.client_port, so the later rounds begin by
        // asking for a number that was in use a moment ago.
        const int port = start();
        ASSERT_GT(port, 0);
        auto reply =
            test::fetch(port, Json{{"command", "download"}, {"file_path", share + "/a.txt"}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "hello");
        server->stop();
        // After stop() nothing may be listening on the port any more.
        EXPECT_THROW(net::TcpSocket::connect("127.0.0.1", port, 2), net::NetError);
    }
}

TEST_F(PeerServerTest, StopEndsAPacedTransferAtOnce) {
    box.write("share/big.bin", std::string(1 << 20, 'x'));
    state.upload_speed_limit = 10;  // would take 100 seconds
    const int port = start();
    auto socket = test::send_peer_request(
        port, Json{{"command", "download"}, {"file_path", share + "/big.bin"}});
    // Waiting for the header makes sure that the transfer is running when the stop comes.
    ASSERT_TRUE(test::read_reply_header(socket));
    const auto begin = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    // 1u << 20 is the full length of the file, so a shorter body shows that the transfer was
    // broken off and not sent in a rush.
    EXPECT_LT(test::read_to_end(socket).size(), 1u << 20);
}

TEST_F(PeerServerTest, UploadLimitIsReadAnewForEveryPiece) {
    const std::string content = random_bytes(1 << 20, 3);
    box.write("share/big.bin", content);
    state.upload_speed_limit = 10;  // would take 100 seconds
    const int port = start();
    auto socket = test::send_peer_request(
        port, Json{{"command", "download"}, {"file_path", share + "/big.bin"}}, 30);
    ASSERT_TRUE(test::read_reply_header(socket));
    std::string first(8192, '\0');
    // The first 8 KB prove that the body is already going out at the slow pace; the limit is
    // lifted after that, in the middle of the same transfer.
    ASSERT_EQ(socket.recv_exact(first.data(), first.size()), first.size());
    state.upload_speed_limit = 0;
    const std::string rest = test::read_to_end(socket);
    // Nothing may be lost or sent twice where the pace changes.
    EXPECT_TRUE(first + rest == content);
}

TEST_F(PeerServerTest, FolderWithAnUnreadableLengthGetsNoReply) {
    box.write("share/album/a.txt", "a");
    // The link has no target, so it has no length to put in the header. The header comes before
    // any content and needs all lengths, so the request ends there, with a log line and no error
    // reply.
    fs::create_symlink(box / "nowhere", box / "share/album/broken");
    const int port = start();
    EXPECT_EQ(test::peer_exchange(
                  port, Json{{"command", "download_folder"}, {"folder_path", share + "/album"}}),
              "");
    EXPECT_TRUE(poll_for(
        [&] { return log_text().find("ERROR - Error sending folder: ") != std::string::npos; }));
}

TEST_F(PeerServerTest, StrangersLargeRequestsKeepTheLogSmall) {
    const int port = start();
    const auto before = fs::file_size(box / "p2p_client.log");
    // 200 requests of 1 MB, each a different path outside the share.
    for (int i = 0; i < 200; ++i) {
        const std::string path = "/" + std::to_string(i) + std::string(1'000'000, 'a');
        ASSERT_EQ(test::peer_exchange(port, Json{{"command", "download"}, {"file_path", path}}),
                  wire::dumps(Json{{"error", "Access denied"}}));
    }
    const auto grown = log_text().size() - before;
    // The requests come to about 200 MB. Staying under 10 MB allows some 52 KB of log for each,
    // far less than the path it names.
    EXPECT_LT(grown, 10u << 20);
    RecordProperty("log_bytes_for_200_requests_of_1_MB", std::to_string(grown));

    // The same refusal over and over from one address: reported at most once a second, each
    // report counting the ones held back before it.
    const std::string denied = "WARNING - Access denied for: /same";
    const auto request = Json{{"command", "download"}, {"file_path", "/same"}};
    const auto start_time = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) test::peer_exchange(port, request);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
    // The window has to pass for the last one to be reported with its count.
    std::this_thread::sleep_for(1100ms);
    test::peer_exchange(port, request);
    std::size_t reports = 0, counted = 0;
    // Counts afresh at each poll. A line stands for itself and for the number after "(repeated ",
    // so one with 40 held back counts as 41. The 100 requests of the loop and the one after the
    // pause have to add up to 101.
    const auto count_reports = [&] {
        const std::string logged = log_text();
        reports = counted = 0;
        for (auto at = logged.find(denied); at != std::string::npos;
             at = logged.find(denied, at + 1)) {
            ++reports;
            const std::string line = logged.substr(at, logged.find('\n', at) - at);
            const auto repeated = line.find(" (repeated ");
            counted += 1 + (repeated == std::string::npos
                                ? 0
                                : std::stoul(line.substr(repeated + std::strlen(" (repeated "))));
        }
        return counted == 101;
    };
    EXPECT_TRUE(poll_for(count_reports)) << counted;
    // One report for each second of the loop, and two more for the first one and the one after the
    // pause.
    EXPECT_LE(static_cast<double>(reports), seconds + 2.0);
}

TEST_F(PeerServerTest, RequestsThatNeverEndCostBoundedMemory) {
    const int port = start();
    // The peak never falls, so the difference at the end is the most that the floods added. Server
    // and client share this process, so both are in it.
    const auto peak_before = test::peak_resident_bytes();
    struct Case {
        std::string prefix;
        char filler;
    };
    // One flood is a string that never closes, the other a nesting that only gets deeper, so
    // neither ever becomes a complete request.
    for (const auto& c : {Case{R"({"command": "download", "file_path": ")", 'a'}, Case{"[", '{'}}) {
        const auto outcome = test::flood_request(port, c.prefix, c.filler, 100ull << 20);
        // The reply arrives although the request was never finished: the server gives up by itself
        // and does not wait for the end.
        EXPECT_EQ(outcome.reply, wire::dumps(Json{{"error", "Invalid request format"}}))
            << c.prefix;
        EXPECT_LT(outcome.sent, 100ull << 20) << "the server read the whole flood";
    }
    EXPECT_LT(test::peak_resident_bytes() - peak_before, test::flood_memory_allowance);
    const auto log = log_text();
    EXPECT_NE(log.find("ERROR - Invalid JSON request: "), std::string::npos);
    // Two floods of up to 100 MB may leave no more than 16 KB in the log.
    EXPECT_LT(log.size(), 16u << 10) << "the flood reached the log";
}

// The one test that waits out the default time-out.
TEST_F(PeerServerTest, SilentAndUnfinishedRequestsEndAfterTheTimeOut) {
    const int port = start();
    struct Case {
        std::string sent;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {R"({"command": "download", "file_path": "x")",
         wire::dumps(Json{{"error", "Invalid request format"}})},
    };
    // The peers wait side by side, so the test lasts one time-out and not one for each case.
    std::vector<std::thread> peers;
    std::vector<std::string> replies(cases.size());
    std::vector<std::chrono::duration<double>> waited(cases.size());
    // `i` is captured by value because the loop goes on while the threads run. Each thread writes
    // to its own elements of vectors that already have their full size, so no lock is needed.
    for (std::size_t i = 0; i < cases.size(); ++i)
        peers.emplace_back([&, i] {
            const auto begin = std::chrono::steady_clock::now();
            auto socket = test::send_peer_request(port, cases[i].sent, 60);
            replies[i] = test::read_to_end(socket);
            waited[i] = std::chrono::steady_clock::now() - begin;
        });
    for (auto& p : peers) p.join();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(replies[i], cases[i].reply) << cases[i].sent;
        // The lower bound shows that the server really waited, and the upper one leaves room for a
        // slow machine.
        EXPECT_GE(waited[i].count(), 29.0) << cases[i].sent;
        EXPECT_LT(waited[i].count(), 45.0) << cases[i].sent;
    }
    EXPECT_NE(log_text().find("WARNING - No data received"), std::string::npos);
}

TEST_F(PeerServerTest, PeerThatStopsReadingFreesItsThreadAfterTheTimeOut) {
    // Sparse files: far more than the socket buffers hold, at no cost on disk.
    for (const auto* name : {"big.bin", "album/one.bin", "album/two.bin"}) {
        box.write(std::string("share/") + name, "");
        fs::resize_file(box / "share" / name, 256ull << 20);
    }
    // Has to be set before start(), which passes it on to the server.
    connection_timeout_s = 1.0;
    const int port = start();
    // Counted once the server is up, so what comes on top of it later is the work for connections.
    const int idle_threads = test::running_thread_count();
    const auto begin = std::chrono::steady_clock::now();
    // Neither socket is read from. The buffers fill up, the server's sends stall, and the time-out
    // has to end them.
    auto file_reader = test::send_peer_request(
        port, Json{{"command", "download"}, {"file_path", share + "/big.bin"}}, 90);
    auto folder_reader = test::send_peer_request(
        port, Json{{"command", "download_folder"}, {"folder_path", share + "/album"}}, 90);
    ASSERT_TRUE(poll_for([&] { return test::running_thread_count() == idle_threads + 2; }));
    ASSERT_TRUE(poll_for(
        [&] {
            const auto log = log_text();
            return log.find("ERROR - Error sending file: ") != std::string::npos &&
                   log.find("ERROR - Error sending folder: ") != std::string::npos;
        },
        20s));
    // The log line comes before the thread is gone, so the count is polled for separately.
    ASSERT_TRUE(poll_for([&] { return test::running_thread_count() == idle_threads; }));
    const std::chrono::duration<double> held = std::chrono::steady_clock::now() - begin;
    // A little under the one second that was set, since the clock was started before the requests
    // were sent.
    EXPECT_GE(held.count(), 0.9);
    EXPECT_LT(held.count(), 10.0);
}

TEST_F(PeerServerTest, ConnectionsPastTheCapAreToldTheServerIsBusy) {
    state.max_peer_connections = 2;
    const int port = start();
    const int idle_threads = test::running_thread_count();
    std::vector<net::TcpSocket> silent;
    // An empty std::string sends no request, so both connections stay open and fill the cap.
    for (int i = 0; i < 2; ++i) silent.push_back(test::send_peer_request(port, std::string(), 60));
    // Both must have their threads before the next request, or that one could take a free place.
    ASSERT_TRUE(poll_for([&] { return test::running_thread_count() == idle_threads + 2; }));

    const std::string busy = wire::dumps(Json{{"error", "Server busy"}});
    const Json search{{"command", "search_files"}, {"query", ""}};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(test::peer_exchange(port, search), busy);
    // The two served and the one that closes refused connections.
    EXPECT_EQ(test::running_thread_count(), idle_threads + 3);

    // Closing the silent sockets ends their requests and frees both places, though not at once,
    // hence the polling.
    silent.clear();
    std::string reply;
    EXPECT_TRUE(poll_for([&] {
        reply = test::peer_exchange(port, search);
        return reply != busy;
    }));
    // A real answer and not merely something other than busy; the file list is empty because
    // nothing was put into the share.
    EXPECT_EQ(reply, wire::dumps(Json{{"status", "success"}, {"files", Json::array()}}));
}
