// The texts and statuses the text views write for each outcome of a fetch, the body decoding
// and Chromium's command line.
#include <gtest/gtest.h>

#include <string>

#include "website/page_renderings.h"
#include "website/view/html_view_engine.h"

using namespace zandrel::website;

namespace {

// Passed to the rendering functions, which put it into their intro, link and error texts. No
// request is made to it.
const std::string address = "https://zandrel.example/";

// Styled runs as "<style>text</style>", plain text as it is.
std::string marked(const StyledTexts& texts) {
    // Indexed by the numeric value of a run's style, so the order must match that enum and a new
    // style needs an entry here. The empty name at index 0 marks plain text, which is written
    // without tags.
    static const char* names[] = {"", "title", "header", "link", "success", "warning", "error"};
    std::string out;
    for (const auto& t : texts) {
        const std::string name = names[static_cast<int>(t.style)];
        out += name.empty() ? t.text : "<" + name + ">" + t.text + "</" + name + ">";
    }
    return out;
}

// Builds an answer that did arrive, whatever its status. The error text stays empty, because a
// status such as 503 is not a transport error.
PageFetchResult response(long status, std::string body = {}) {
    return {FetchOutcome::response, status, std::move(body), {}};
}

// Builds a fetch that got no answer: the status is 0 and the body empty, so a rendering has just
// the outcome and the error text to go by.
PageFetchResult failure(FetchOutcome outcome, std::string error) {
    return {outcome, 0, {}, std::move(error)};
}

// The apostrophe in the description makes the two forms differ: the rich one cuts it to "It", the
// plain one shows "It's here".
const char* small_page =
    "<title>Home</title><meta name=\"description\" content=\"It's here\"><h1>Hi</h1>";

}  // namespace

// Compares the runs with their styles, so a text in the wrong style fails as well as a wrong word.
// The intro is checked on its own because it is written before the outcome is known.
TEST(WebsiteRenderings, RichForm) {
    EXPECT_EQ(marked(rich_intro(address)),
              "<title>🌐 Zandrel Website\n</title>" + std::string(50, '=') +
                  "\n\n🔗 Connecting to https://zandrel.example/ ...\n\n");

    // The rule around the content is 40 dashes, while the line under the title is 50 equals signs.
    const std::string rule(40, '-');
    struct Case {
        PageFetchResult result;
        std::string text;
        Status status;
    };
    // A missing title or description drops its whole section, header included, as the second row
    // shows; the content section stays, filled with the fixed sentence. For 503 the body is
    // ignored although it holds a full page. The error text is shown for a general failure, but
    // not for a timeout or a refused connection, which have their own advice.
    const std::vector<Case> cases = {
        {response(200, small_page),
         "<success>✅ Connected to Zandrel website!\n\n</success>"
         "<header>📄 Page Title:\n</header>Home\n\n"
         "<header>📝 Description:\n</header>It\n\n"
         "<header>📋 Website Content:\n</header>" +
             rule + "\n🌐 Hi\n" + rule +
             "\n\n"
             "<header>🌐 Full Website Access:\n</header>"
             "For complete functionality with CSS, JavaScript, and interactive features, "
             "<link>click here to open in your default browser</link>\n\n"
             "🔗 Direct URL: https://zandrel.example/\n",
         {"Zandrel website content loaded successfully", StatusColour::green}},
        {response(200, "<script>x()</script>"),
         "<success>✅ Connected to Zandrel website!\n\n</success>"
         "<header>📋 Website Content:\n</header>" +
             rule +
             "\nZandrel P2P - Secure File Sharing platform. Use the 'External' button for full "
             "functionality.\n" +
             rule +
             "\n\n"
             "<header>🌐 Full Website Access:\n</header>"
             "For complete functionality with CSS, JavaScript, and interactive features, "
             "<link>click here to open in your default browser</link>\n\n"
             "🔗 Direct URL: https://zandrel.example/\n",
         {"Zandrel website content loaded successfully", StatusColour::green}},
        {response(503, small_page),
         "<warning>⚠️ Website returned HTTP 503\n\n</warning>"
         "The website may be temporarily unavailable or experiencing issues.\n"
         "Click the 'External' button above to try opening it in your default browser.\n\n",
         {"HTTP 503 - Website may be unavailable", StatusColour::orange}},
        {failure(FetchOutcome::timeout, "Operation timed out"),
         "<warning>⏱️ Connection timeout\n\n</warning>"
         "The website is taking too long to respond. This could be due to:\n"
         "• Slow internet connection\n• Server overload\n• Temporary network issues\n\n"
         "Try refreshing or use the 'External' button to open in your browser.\n",
         {"Connection timeout", StatusColour::orange}},
        {failure(FetchOutcome::connect_failed, "Could not connect"),
         "<error>❌ Connection failed\n\n</error>"
         "Unable to connect to https://zandrel.example/\nThis could be due to:\n"
         "• Website is down or offline\n• DNS resolution issues\n"
         "• Firewall or network restrictions\n\n"
         "Try again later or check your internet connection.\n",
         {"Connection failed - Website may be offline", StatusColour::red}},
        {failure(FetchOutcome::failed, "SSL certificate problem"),
         "<error>❌ Error loading website: SSL certificate problem\n\n</error>",
         {"Error loading website", StatusColour::red}},
    };
    for (const auto& c : cases) {
        // The rendering depends on the address and the result alone, so it can be checked without
        // a view or a fetcher.
        const Rendering r = rich_outcome(address, c.result);
        EXPECT_EQ(marked(r.texts), c.text);
        EXPECT_EQ(r.status, c.status);
    }
}

// The plain form uses few styles: just the direct link is marked. Its statuses are shorter than
// the rich ones, and a timeout is reported in the same way as a refused connection.
TEST(WebsiteRenderings, PlainForm) {
    EXPECT_EQ(marked(plain_intro(address)), "🔗 Connecting to https://zandrel.example/ ...\n\n");

    const std::string rule(50, '=');
    // Ends the text for every response, even a 404. The failures leave it out.
    const std::string link = "🔗 Direct link: <link>https://zandrel.example/</link>";
    struct Case {
        PageFetchResult result;
        std::string text;
        Status status;
    };
    // The two-line title is not recognised as a title, yet its words still appear in the content
    // as "Two lines". An empty body drops the content section with both its rules, but still
    // counts as connected because the status is 200.
    const std::vector<Case> cases = {
        {response(200, small_page),
         "✅ Connected to Zandrel website!\n\n📄 Title: Home\n\n📝 Description: It's here\n\n"
         "📋 Website Content:\n" +
             rule + "\n\nHome Hi\n" + rule +
             "\n\n🌐 For full interactive features, use the 'External' button above.\n\n" + link,
         {"Connected to Zandrel website", StatusColour::green}},
        {response(200, "<title>Two\nlines</title>"),
         "✅ Connected to Zandrel website!\n\n📋 Website Content:\n" + rule + "\n\nTwo lines\n" +
             rule + "\n\n🌐 For full interactive features, use the 'External' button above.\n\n" +
             link,
         {"Connected to Zandrel website", StatusColour::green}},
        {response(200, ""),
         "✅ Connected to Zandrel website!\n\n"
         "🌐 For full interactive features, use the 'External' button above.\n\n" +
             link,
         {"Connected to Zandrel website", StatusColour::green}},
        {response(404, small_page),
         "⚠️ Website returned status: 404\n\n" + link,
         {"HTTP 404", StatusColour::orange}},
        {failure(FetchOutcome::connect_failed, "Could not connect"),
         "❌ Connection error: Could not connect\n\n",
         {"Connection failed", StatusColour::red}},
        {failure(FetchOutcome::timeout, "Timed out"),
         "❌ Connection error: Timed out\n\n",
         {"Connection failed", StatusColour::red}},
    };
    for (const auto& c : cases) {
        const Rendering r = plain_outcome(address, c.result);
        EXPECT_EQ(marked(r.texts), c.text);
        EXPECT_EQ(r.status, c.status);
    }
}

// The time is passed in as text, so the whole notice can be compared exactly. The indentation and
// the blanks after the last line break are part of the expected text.
TEST(WebsiteRenderings, FixedNotice) {
    EXPECT_EQ(marked(minimal_notice(address, "2026-12-20 09:05:03")),
              "\n    🌐 Zandrel Website Access\n\n"
              "    URL: <link>https://zandrel.example/</link>\n\n"
              "    Click the 'External' button above to open the actual Zandrel website\n"
              "    in your default browser with full functionality.\n\n"
              "    The website provides real mapping and geographic services.\n\n"
              "    Access Time: 2026-12-20 09:05:03\n    ");
}

// A charset named in the content type is used, with or without quotes around it. If it is absent
// or unknown, the bytes are taken as UTF-8 when they are valid as such, and as Latin-1 otherwise.
TEST(WebsitePageFetch, BodyIsDecodedAsText) {
    struct Case {
        std::string bytes, content_type, expected;
    };
    // In Latin-1 the byte E9 is é, which is C3 A9 in UTF-8. The byte 80 tells windows-1252 from
    // Latin-1: it is the euro sign in the first, E2 82 AC in UTF-8, and a control character in the
    // second.
    const std::vector<Case> cases = {
        {"caf\xc3\xa9 \xf0\x9f\x99\x82", "text/html", "caf\xc3\xa9 \xf0\x9f\x99\x82"},
        {"caf\xe9", "text/html", "caf\xc3\xa9"},  // not UTF-8: read as Latin-1
        {"caf\xe9", "text/html; charset=ISO-8859-1", "caf\xc3\xa9"},
        {"\x80", "text/html; charset=\"windows-1252\"", "\xe2\x82\xac"},
        {"caf\xc3\xa9", "text/html; charset=no-such-set", "caf\xc3\xa9"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(body_text(c.bytes, c.content_type), c.expected) << c.content_type;
}

// Chromium refuses to start as root with its sandbox on, so root needs the extra flag. For other
// users it must not be added, since that would turn the sandbox off without need.
TEST(WebsiteHtmlViewEngine, NoSandboxOnlyForRoot) {
    struct Case {
        std::string existing;
        bool root;
        std::string expected;
    };
    // Flags that are already set keep their place and come first; the missing ones follow,
    // separated by a space. The last row has all three already, so nothing is added twice.
    const std::vector<Case> cases = {
        {"", false, "--disable-logging --log-level=3"},
        {"", true, "--disable-logging --log-level=3 --no-sandbox"},
        {"--lang=de", false, "--lang=de --disable-logging --log-level=3"},
        {"--no-sandbox --disable-logging --log-level=3", true,
         "--no-sandbox --disable-logging --log-level=3"},
    };
    for (const auto& c : cases) EXPECT_EQ(chromium_flags(c.existing, c.root), c.expected);
}
