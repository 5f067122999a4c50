/*
 * Runs the HTTP file server on loopback and checks what it serves, which port it takes and how it
 * bears hostile or numerous clients. The fixture builds a download folder with links that stay
 * inside and links that lead out, and hands the server a callback that returns the current root.
 * Requests go over real sockets, mostly through http(), which splits the raw reply into status,
 * head and body. Log lines are checked by flushing the log and reading its file back. The stall
 * tests reuse the same fixture with a parameter for each kind of stuck client.
 */
#include "static_server/static_file_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "base/app_log.h"
#include "fixtures/hostile_client.h"
#include "fixtures/peer_protocol.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"

using namespace zandrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A first port with the four after it free on 127.0.0.1, so parallel tests do not meet.
int free_port_range() {
    for (;;) {
        // Port 0 lets the system choose. The listener is a temporary that closes at the end of
        // this statement, so the loop below can bind base itself.
        const int base = net::TcpListener::bind("127.0.0.1", 0).port();
        // Keeps base + 4 at 65534 or lower, within the range of valid ports.
        if (base > 65530) continue;
        try {
            // The probes are held together, so all five ports are free at once; one failed bind
            // discards them and draws a new base. They close on return, which lets the caller bind
            // the ports.
            std::vector<net::TcpListener> probes;
            for (int i = 0; i < 5; ++i)
                probes.push_back(net::TcpListener::bind("127.0.0.1", base + i));
            return base;
        } catch (const net::NetError&) {
        }
    }
}

struct Response {
    int status = 0;
    std::string head;
    std::string body;
    // Matches the name with its exact letter case and returns an empty string when it is absent.
    // The 4 skips the line break before the name and the ": " after it. The last header has no
    // line break behind it, since head is cut before the blank line; the length is then huge and
    // substr takes the rest.
    std::string header(const std::string& name) const {
        const auto pos = head.find("\r\n" + name + ": ");
        if (pos == std::string::npos) return {};
        const auto start = pos + name.size() + 4;
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

Response http(int port, const std::string& request_line) {
    const std::string raw = test::peer_exchange(port, request_line + "\r\nHost: localhost\r\n\r\n");
    Response r;
    const auto split = raw.find("\r\n\r\n");
    r.head = raw.substr(0, split);
    r.body = split == std::string::npos ? "" : raw.substr(split + 4);
    // "HTTP/1.0 " is 9 characters long, so the three digits of the code start at index 9. A reply
    // too short to hold them leaves the status at 0.
    if (r.head.size() > 12) r.status = std::stoi(r.head.substr(9, 3));
    return r;
}

class StaticFileServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::configure((box / "p2p_client.log").string());
        box.write("downloads/hello.txt", "hello world");
        box.write("downloads/page.html", "<p>hi</p>");
        box.write("downloads/sub/inner file.txt", "inner");
        box.write("outside/secret.txt", "secret");
        // The first two links lead out of the download folder and must be refused; link_in points
        // to a file inside it and must be served.
        fs::create_symlink(box / "outside/secret.txt", box / "downloads/link_out");
        fs::create_symlink(box / "outside", box / "downloads/dir_out");
        fs::create_symlink(box / "downloads/hello.txt", box / "downloads/link_in");
        root = (box / "downloads").string();
    }
    // Runs before the members are destroyed, so the log file is closed ahead of the sandbox that
    // holds it.
    void TearDown() override { log::close_file(); }
    // Called from the server while the test thread may be replacing root, so both sides take the
    // mutex.
    std::string current_root() {
        std::lock_guard lock(mutex);
        return root;
    }
    std::string log_text() {
        log::flush();
        return test::read_file(box / "p2p_client.log");
    }

    test::Sandbox box;
    std::mutex mutex;
    std::string root;
};

}  // namespace

TEST_F(StaticFileServerTest, ServesTheDownloadFolderAndNothingOutsideIt) {
    StaticFileServer server([this] { return current_root(); }, free_port_range());
    ASSERT_TRUE(server.start());
    const int port = server.port();
    struct Case {
        std::string request;
        int status;
        std::string body;  // empty: not checked
    };
    // Climbing paths come plain, percent-encoded in either letter case, and with encoded slashes
    // or backslashes. A refused path gets the same 404 as a missing file. The absolute path of the
    // secret is looked up beneath the root, where nothing has that name.
    const std::vector<Case> cases = {
        {"GET /hello.txt HTTP/1.1", 200, "hello world"},
        {"GET /hello.txt?x=1 HTTP/1.1", 200, "hello world"},
        {"GET /sub/inner%20file.txt HTTP/1.1", 200, "inner"},
        {"GET /link_in HTTP/1.1", 200, "hello world"},
        {"GET /missing.txt HTTP/1.1", 404, ""},
        {"GET /../outside/secret.txt HTTP/1.1", 404, ""},
        {"GET /sub/../../outside/secret.txt HTTP/1.1", 404, ""},
        {"GET /%2e%2e/outside/secret.txt HTTP/1.1", 404, ""},
        {"GET /sub/%2E%2E%2F%2E%2E%2Foutside%2Fsecret.txt HTTP/1.1", 404, ""},
        {"GET /..%5c..%5coutside/secret.txt HTTP/1.1", 404, ""},
        {"GET /link_out HTTP/1.1", 404, ""},
        {"GET /dir_out/secret.txt HTTP/1.1", 404, ""},
        {"GET /dir_out/ HTTP/1.1", 404, ""},
        {"GET /hello.txt%00.html HTTP/1.1", 404, ""},
        {"GET " + (box / "outside/secret.txt").string() + " HTTP/1.1", 404, ""},
        {"POST /hello.txt HTTP/1.1", 501, ""},
    };
    for (const auto& c : cases) {
        const auto r = http(port, c.request);
        EXPECT_EQ(r.status, c.status) << c.request;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.request;
        }
        // Checked for every case, also those without an expected body. As the requests name
        // secret.txt, an error page that repeated the path would fail here too.
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.request;
    }

    // HEAD announces the length a GET would have, 11 for "hello world", but sends no body.
    const auto head = http(port, "HEAD /hello.txt HTTP/1.1");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "11");
    EXPECT_EQ(head.header("Content-Type"), "text/plain");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(http(port, "GET /page.html HTTP/1.1").header("Content-Type"), "text/html");

    const auto listing = http(port, "GET /sub/ HTTP/1.1");
    EXPECT_EQ(listing.status, 200);
    // The link target is percent-encoded while the visible text keeps its space.
    EXPECT_NE(listing.body.find("<a href=\"inner%20file.txt\">inner file.txt</a>"),
              std::string::npos);
    const auto top = http(port, "GET / HTTP/1.1");
    EXPECT_NE(top.body.find("<a href=\"sub/\">sub/</a>"), std::string::npos);
    EXPECT_NE(top.body.find("link_in@"), std::string::npos);
    EXPECT_EQ(top.body.find("link_out"), std::string::npos);
    // The listing's links are relative, so without the final slash a browser would resolve them
    // against the parent folder; hence the redirect.
    const auto redirect = http(port, "GET /sub HTTP/1.1");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.header("Location"), "/sub/");

    // The folder is looked up anew for every request.
    box.write("other/new.txt", "new");
    {
        // The lock must end before the next request: the server calls current_root() to answer it,
        // and would block while this thread waited for the reply.
        std::lock_guard lock(mutex);
        root = (box / "other").string();
    }
    EXPECT_EQ(http(port, "GET /new.txt HTTP/1.1").body, "new");
    EXPECT_EQ(http(port, "GET /hello.txt HTTP/1.1").status, 404);

    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_THROW(net::TcpSocket::connect("127.0.0.1", port, 2), net::NetError);
    // No line per request.
    EXPECT_EQ(log_text().find("GET"), std::string::npos);
}

TEST_F(StaticFileServerTest, TakesTheNextPortWhenOneIsBusy) {
    const int base = free_port_range();
    auto busy0 = net::TcpListener::bind("127.0.0.1", base);
    auto busy1 = net::TcpListener::bind("127.0.0.1", base + 1);
    StaticFileServer server([this] { return current_root(); }, base);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.start());
    // Each busy port costs a pause of about a second before the next try, so two of them take
    // roughly two seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1900ms);
    EXPECT_EQ(server.port(), base + 2);
    const auto log = log_text();
    EXPECT_NE(log.find(fmt::format("INFO - Port {} busy, trying next port...", base)),
              std::string::npos);
    EXPECT_NE(log.find(fmt::format("INFO - Port {} busy, trying next port...", base + 1)),
              std::string::npos);
    EXPECT_NE(log.find(fmt::format("INFO - HTTP server started on port {}", base + 2)),
              std::string::npos);
    EXPECT_EQ(http(server.port(), "GET /hello.txt HTTP/1.0").body, "hello world");
}

TEST_F(StaticFileServerTest, GivesUpAfterFiveBusyPorts) {
    const int base = free_port_range();
    std::vector<net::TcpListener> busy;
    for (int i = 0; i < 5; ++i) busy.push_back(net::TcpListener::bind("127.0.0.1", base + i));
    StaticFileServer server([this] { return current_root(); }, base);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.start());
    // Five failed tries have four pauses between them, hence almost four seconds and not five.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 3900ms);
    EXPECT_FALSE(server.running());
    const auto log = log_text();
    // The last try has no next port to announce, so base + 4 gets no "busy" line, only the final
    // error.
    EXPECT_EQ(log.find(fmt::format("Port {} busy", base + 4)), std::string::npos);
    EXPECT_NE(
        log.find("ERROR - Failed to start HTTP server after 5 attempts: Address already in use"),
        std::string::npos);
}

TEST_F(StaticFileServerTest, FirstPortZeroTakesAnyFreePort) {
    StaticFileServer server([this] { return current_root(); }, 0);
    ASSERT_TRUE(server.start());
    // port() must report the port the system chose, not the 0 that was asked for.
    EXPECT_GT(server.port(), 0);
    EXPECT_NE(log_text().find(fmt::format("INFO - HTTP server started on port {}", server.port())),
              std::string::npos);
    EXPECT_EQ(http(server.port(), "GET /hello.txt HTTP/1.0").body, "hello world");
}

TEST_F(StaticFileServerTest, RequestHeadThatNeverEndsCostsBoundedMemory) {
    StaticFileServer server([this] { return current_root(); }, 0);
    ASSERT_TRUE(server.start());
    const auto peak_before = test::peak_resident_bytes();
    // The first prefix never ends the request line, the second never ends a header line; both must
    // hit a limit.
    for (const std::string prefix : {"GET /", "GET /hello.txt HTTP/1.1\r\nX-Filler: "}) {
        const auto outcome = test::flood_request(server.port(), prefix, 'a', 100ull << 20);
        EXPECT_EQ(outcome.reply.rfind("HTTP/1.0 400 Bad request\r\n", 0), 0u) << outcome.reply;
        // Sending less than the full 100 MiB shows that the server answered and hung up early.
        EXPECT_LT(outcome.sent, 100ull << 20) << "the server read the whole flood";
    }
    // The starting value is taken once, so the allowance covers both floods together.
    EXPECT_LT(test::peak_resident_bytes() - peak_before, test::flood_memory_allowance);
    EXPECT_EQ(http(server.port(), "GET /hello.txt HTTP/1.0").body, "hello world");
}

namespace {

// A client that holds the one connection served at a time: silent, or not reading the reply.
struct StallCase {
    const char* name;
    std::string stalling;             // what it sends before it stops
    std::optional<double> timeout_s;  // absent: the server's default
    double expected_s;                // the time-out the next client waits out
};

// ctest's name for the case.
void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

// Inherits the fixture's set-up, so each case gets its own sandbox, log and root.
class StaticFileServerStallTest : public StaticFileServerTest,
                                  public ::testing::WithParamInterface<StallCase> {};

}  // namespace

TEST_P(StaticFileServerStallTest, ClientHoldsTheServerOnlyUntilTheTimeOut) {
    const StallCase& c = GetParam();
    box.write("downloads/big.bin", "");
    fs::resize_file(box / "downloads/big.bin", 256ull << 20);  // sparse: outgrows every buffer
    // Built in place by one of two constructor calls, so that a case without a time-out really
    // uses the server's own default.
    std::optional<StaticFileServer> server;
    if (c.timeout_s)
        server.emplace([this] { return current_root(); }, 0, *c.timeout_s);
    else
        server.emplace([this] { return current_root(); }, 0);
    ASSERT_TRUE(server->start());
    // The socket has to stay in scope until the end: closing it would free the server at once and
    // the next client would not wait.
    auto stalled = test::send_peer_request(server->port(), c.stalling, 60);
    std::this_thread::sleep_for(200ms);  // served first
    const auto begin = std::chrono::steady_clock::now();
    auto next =
        test::send_peer_request(server->port(), std::string("GET /hello.txt HTTP/1.0\r\n\r\n"), 60);
    const std::string reply = test::read_to_end(next);
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "hello world");
    // The clock starts about 200 ms after the stalled client, so at the default of 10 s the next
    // one waits about 9.8 s. The half second of slack covers that head start.
    EXPECT_GE(waited.count(), c.expected_s - 0.5);
    EXPECT_LT(waited.count(), c.expected_s + 6.0);
}

// The silent client waits out the default; the stalled reader a short time-out.
INSTANTIATE_TEST_SUITE_P(Clients, StaticFileServerStallTest,
                         ::testing::Values(StallCase{"SilentAtTheDefault", "", std::nullopt, 10.0},
                                           StallCase{"StalledReader",
                                                     "GET /big.bin HTTP/1.0\r\n\r\n", 1.0, 1.0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(StaticFileServerTest, ManyConcurrentClientsGetExactBytes) {
    constexpr int clients = 500;
    std::vector<std::string> contents;
    for (int i = 0; i < clients; ++i) {
        // Sizes run from 1024 to 49427 bytes and each file has its own seed, so a truncated reply
        // or one meant for another client shows up as a mismatch.
        contents.push_back(
            test::random_bytes(1024 + static_cast<std::size_t>(i) * 97, static_cast<unsigned>(i)));
        box.write(fmt::format("downloads/many/f{}.bin", i), contents.back());
    }
    StaticFileServer server([this] { return current_root(); }, 0);
    ASSERT_TRUE(server.start());
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed.
    std::vector<std::string> bodies(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            try {
                auto socket = test::send_peer_request(
                    server.port(), fmt::format("GET /many/f{}.bin HTTP/1.0\r\n\r\n", i), 120);
                const std::string reply = test::read_to_end(socket);
                bodies[static_cast<std::size_t>(i)] = reply.substr(reply.find("\r\n\r\n") + 4);
            } catch (const std::exception& e) {
                // An exception that left the thread function would end the whole process. Its text
                // is stored as the body instead, which then fails the comparison.
                bodies[static_cast<std::size_t>(i)] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    int exact = 0;
    for (int i = 0; i < clients; ++i)
        if (bodies[static_cast<std::size_t>(i)] == contents[static_cast<std::size_t>(i)]) ++exact;
    EXPECT_EQ(exact, clients);
}
