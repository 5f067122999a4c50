// The website tab's fetches against a real HTTP server on loopback: what each form asks for,
// how bodies are decoded, and how each outcome is rendered.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures/http_server.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"
#include "website/page_fetch.h"
#include "website/page_renderings.h"

using namespace zandrel;
using namespace zandrel::website;
using namespace std::chrono_literals;

namespace {

// Fetches pages over loopback and checks the requests sent, the decoded bodies and the status each
// outcome is given. A test sets routes on a local server and calls fetch(), which turns the
// fetcher's callback into a plain return value by waiting for it. The result then goes to
// rich_outcome() or plain_outcome(), which turn it into a status with a colour and a list of
// texts. Expected and served page bodies are read from the fixtures directory.
std::string page(const std::string& name) {
    return test::read_file(std::string(ZANDREL_FIXTURES_DIR) + "/web_pages/" + name);
}

// Fetches through the threaded fetcher, as the tab does, and waits for the answer.
PageFetchResult fetch(FetchForm form, const std::string& url,
                      std::chrono::milliseconds wait = 20s) {
    ThreadedPageFetcher fetcher;
    std::optional<PageFetchResult> result;
    fetcher.fetch(form, url, [&](const PageFetchResult& r) { result = r; });
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that has a result. When the wait runs out, the test is marked failed and the caller
    // gets a default result.
    EXPECT_TRUE(test::wait_for([&] { return result.has_value(); }, wait));
    return result.value_or(PageFetchResult{});
}

// Binds to port 0 to get a free port from the system and reads the number before closing.
// Connections to it are then refused, as long as no other program takes the port.
int closed_port() {
    auto listener = net::TcpListener::bind("127.0.0.1", 0);
    const int port = listener.port();
    listener.close();
    return port;
}

}  // namespace

TEST(WebsiteFetch, EachFormSendsItsHeaders) {
    test::HttpServer server;
    server.set_route("/", test::bytes_route("<h1>Hi</h1>", "text/html"));
    const std::string ua =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36";
    struct Case {
        FetchForm form;
        std::vector<std::pair<std::string, std::string>> expected;  // value "" = absent
    };
    // An empty value demands that the header was not sent: the plain form must not name a browser,
    // and only the rich form asks for a language.
    const std::vector<Case> cases = {
        {FetchForm::rich_text,
         {{"User-Agent", ua},
          {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"},
          {"Accept-Language", "en-US,en;q=0.5"},
          {"Accept-Encoding", "gzip, deflate, br"},
          {"Connection", "keep-alive"},
          {"Upgrade-Insecure-Requests", "1"}}},
        {FetchForm::html_view,
         {{"User-Agent", ua}, {"Accept-Language", ""}, {"Upgrade-Insecure-Requests", ""}}},
        {FetchForm::plain_text,
         {{"User-Agent", ""}, {"Accept-Language", ""}, {"Upgrade-Insecure-Requests", ""}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const PageFetchResult r = fetch(cases[i].form, server.url("/"));
        EXPECT_EQ(r.outcome, FetchOutcome::response);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "<h1>Hi</h1>");
        const auto seen = server.requests();
        // The server keeps its requests across the passes, so pass i must see i + 1 of them. This
        // also shows that each fetch sends exactly one request.
        ASSERT_EQ(seen.size(), i + 1);
        EXPECT_EQ(seen[i].method, "GET");
        for (const auto& [name, value] : cases[i].expected)
            EXPECT_EQ(seen[i].header(name), value) << name;
    }
    // Timeouts and certificate checks do not show in what the server receives, so they are read
    // from the built request; the URL "u" is never fetched.
    EXPECT_EQ(page_request(FetchForm::rich_text, "u").timeout_s, 15);
    EXPECT_EQ(page_request(FetchForm::html_view, "u").timeout_s, 10);
    EXPECT_EQ(page_request(FetchForm::plain_text, "u").timeout_s, 10);
    EXPECT_TRUE(page_request(FetchForm::rich_text, "u").verify_certificates);
}

TEST(WebsiteFetch, EncodedBodiesAreDecoded) {
    test::HttpServer server;
    for (const std::string encoding : {"gzip", "deflate", "br"}) {
        // The gzip file ends in .gz, while the others end in the encoding's own name, as in
        // encoded.html.br.
        const std::string file =
            encoding == "gzip" ? "encoded.html.gz" : "encoded.html." + encoding;
        test::HttpRoute route = test::bytes_route(page(file), "text/html; charset=utf-8");
        route.headers.emplace_back("Content-Encoding", encoding);
        server.set_route("/" + encoding, route);
        const PageFetchResult r = fetch(FetchForm::rich_text, server.url("/" + encoding));
        // All three encodings must decode to the same bytes, those of the uncompressed page.
        EXPECT_EQ(r.body, page("encoded.html")) << encoding;
    }
}

TEST(WebsiteFetch, OutcomesAgainstARealServer) {
    test::HttpServer server;
    server.set_route("/", test::bytes_route(page("site.html"), "text/html; charset=utf-8"));
    server.set_route("/missing", test::text_route("Not here", 404));

    const std::string site = server.url("/");
    const PageFetchResult ok = fetch(FetchForm::rich_text, site);
    const Rendering rich_ok = rich_outcome(site, ok);
    EXPECT_EQ(rich_ok.status,
              (Status{"Zandrel website content loaded successfully", StatusColour::green}));
    EXPECT_EQ(rich_ok.texts.at(2).text, "Zandrel P2P -\nSecure File Sharing\n\n");
    EXPECT_EQ(plain_outcome(site, fetch(FetchForm::plain_text, site)).status,
              (Status{"Connected to Zandrel website", StatusColour::green}));

    // A 404 is still an answer from the server, so its status is orange; red is kept for a
    // connection that fails.
    const std::string missing = server.url("/missing");
    EXPECT_EQ(rich_outcome(missing, fetch(FetchForm::rich_text, missing)).status,
              (Status{"HTTP 404 - Website may be unavailable", StatusColour::orange}));
    EXPECT_EQ(plain_outcome(missing, fetch(FetchForm::plain_text, missing)).status,
              (Status{"HTTP 404", StatusColour::orange}));

    const std::string closed = fmt::format("http://127.0.0.1:{}/", closed_port());
    const PageFetchResult refused = fetch(FetchForm::rich_text, closed);
    EXPECT_EQ(refused.outcome, FetchOutcome::connect_failed);
    EXPECT_EQ(rich_outcome(closed, refused).status,
              (Status{"Connection failed - Website may be offline", StatusColour::red}));
    const Rendering plain_refused = plain_outcome(closed, fetch(FetchForm::plain_text, closed));
    EXPECT_EQ(plain_refused.status, (Status{"Connection failed", StatusColour::red}));
    // With 0 as the start position, rfind() only matches at the beginning, so this tests the
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(plain_refused.texts.at(0).text.rfind("❌ Connection error: ", 0), 0u);
}

TEST(WebsiteFetch, ServerThatNeverAnswersTimesOut) {
    test::HttpServer server;
    test::HttpRoute silent = test::text_route("late");
    // The delay is four times the rich form's timeout, so an earlier end can only come from the
    // client.
    silent.delay = 60s;
    server.set_route("/", silent);
    const auto started = std::chrono::steady_clock::now();
    // Waits 30 s instead of the default 20 s, so that a late timeout is still received and judged
    // by the bounds below.
    const PageFetchResult r = fetch(FetchForm::rich_text, server.url("/"), 30s);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.outcome, FetchOutcome::timeout);
    // Bounded by the rich form's 15 s, not by the server.
    EXPECT_GE(waited, 14s);
    // Ten seconds above the timeout leave room for a slow machine and still lie far below the
    // server's 60 s.
    EXPECT_LT(waited, 25s);
    EXPECT_EQ(rich_outcome(server.url("/"), r).status,
              (Status{"Connection timeout", StatusColour::orange}));
}
