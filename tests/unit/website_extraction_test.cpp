// What the text views take out of a page: titles, descriptions and content texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures/sandbox.h"
#include "fixtures/text_search.h"
#include "website/content_extraction.h"

using namespace zandrel::website;
using zandrel::test::repeat;

namespace {

// The fixtures' folder comes from the build as a macro, so the tests do not depend on the
// directory they are started in.
std::string page(const std::string& name) {
    return zandrel::test::read_file(std::string(ZANDREL_FIXTURES_DIR) + "/web_pages/" + name);
}

}  // namespace

// The two forms have their own matching rules, and the same page shows it. The rich title keeps a
// line break where the plain form finds no title at all. The rich description ends at the first
// quote of either kind, so the apostrophe in "Zandrel's" cuts it to "Zandrel", while the plain one
// reads on.
TEST(WebsiteExtraction, TitleAndDescriptionDifferBetweenTheForms) {
    const std::string site = page("site.html");
    EXPECT_EQ(find_title_rich(site), "Zandrel P2P -\nSecure File Sharing");
    EXPECT_EQ(find_title_plain(site), std::nullopt);
    EXPECT_EQ(find_description_rich(site), "Zandrel");
    EXPECT_EQ(find_description_plain(site), "Zandrel's peer-to-peer sharing, no middlemen");

    struct Case {
        std::string html;
        // An empty optional means that nothing matched, and "" that a match held no text:
        // <title></title> gives "", a page without a title gives nullopt.
        std::optional<std::string> title_rich, title_plain, description_rich, description_plain;
    };
    // Tags inside a title are dropped and its ends trimmed, but entities stay as written: "&amp;"
    // is not decoded. Capitals in tag and attribute names do not matter, the order of the
    // attributes does: with content before name, neither form finds the description.
    const std::vector<Case> cases = {
        {"<TITLE lang=en> <b>Home</b> page </TITLE>", "Home page", "Home page", {}, {}},
        {"<title></title>", "", "", {}, {}},
        {"<p>no head</p>", {}, {}, {}, {}},
        {R"(<META NAME="Description" id=x CONTENT="Fast &amp; free">)",
         {},
         {},
         "Fast &amp; free",
         "Fast &amp; free"},
        {R"(<meta name='description' content='Single "quoted"'>)", {}, {}, "Single ", {}},
        {R"(<meta content="first" name="description">)", {}, {}, {}, {}},
        {R"(<meta name="keywords" content="x"><meta name="description" content="">)",
         {},
         {},
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(find_title_rich(c.html), c.title_rich);
        EXPECT_EQ(find_title_plain(c.html), c.title_plain);
        EXPECT_EQ(find_description_rich(c.html), c.description_rich);
        EXPECT_EQ(find_description_plain(c.html), c.description_plain);
    }
}

// The sections come in a fixed order: heading, lead, features, figures. The page offers more than
// the four features listed here; the plain text of the same page, further down, also has
// Cross-Platform and Completely Free.
TEST(WebsiteExtraction, RichContentOfTheSitePage) {
    EXPECT_EQ(extract_enhanced_website_content(page("site.html")),
              "🌐 Welcome to Zandrel\n"
              "\n📝 Share files directly with the people you choose.\n"
              "\n🚀 Key Features:\n"
              "  • 🔒 Secure & Private\nTransfers go from peer to peer. No third-party servers "
              "involved.\n"
              "  • ⚡ Lightning Fast Direct links without bandwidth limitations.\n"
              "  • 🌐 UPnP Support Reachable even behind routers.\n"
              "  • 💬 Real-time Chat Talk with links and media embedding.\n"
              "\n📊 Statistics:\n"
              "  • 10,000+ Active Users\n"
              "  • 2,500,000+ Files Shared\n"
              "  • 99 Uptime\n"
              "  • 24 Support");
}

// Most fragments hold one kind of section and are compared with the whole output, so a section
// that appears without cause fails the case too.
TEST(WebsiteExtraction, RichContentParts) {
    struct Case {
        const char* what;
        std::string html;
        std::string expected;
    };
    // In the features case the page's order is chat, free, cross-platform, UPnP, secure. The
    // result is secure, UPnP, chat, cross-platform, and the free one is left out as the fifth. In
    // the figures case "3.5 TB" becomes 3 and "99.95%" becomes 99, since the fraction and the unit
    // are dropped, and "42" gives no line because a line break parts it from its word.
    const std::vector<Case> cases = {
        {"empty heading still counts", "<h1> <br> </h1>", "🌐 "},
        {"heading inside a comment or script is ignored",
         "<!-- <h1>old</h1> --><SCRIPT>x='<h1>js</h1>'</SCRIPT><h1>real</h1>", "🌐 real"},
        {"lead class may hold more words", "<p id=a class=\"intro leading\">First <i>lead</i></p>",
         "\n📝 First lead"},
        {"empty lead falls through to the hero paragraph",
         "<p class='lead'> </p><div class=\"hero big\"><span>x</span><p>Hero text</p></div>",
         "\n📝 Hero text"},
        {"tagline with its full stop",
         "<div>Share files directly, safely. No servers, no limits. Ever.</div>",
         "\n📝 Share files directly, safely. No servers, no limits."},
        {"tagline needs the full stop", "Share files directly. No servers, no limits!", ""},
        {"five features show the first four in the table's order",
         "💬 Real-time Chat with media embedding. 🆓 Completely Free, no hidden costs. "
         "📱 Cross-Platform intuitive interface. 🌐 UPnP Support behind routers. "
         "🔒 Secure & Private. No third-party servers involved.",
         "\n🚀 Key Features:\n"
         "  • 🔒 Secure & Private. No third-party servers involved.\n"
         "  • 🌐 UPnP Support behind routers.\n"
         "  • 💬 Real-time Chat with media embedding.\n"
         "  • 📱 Cross-Platform intuitive interface."},
        {"features are found in scripts too, letter case ignored",
         "<script>s='⚡ LIGHTNING fast, no Bandwidth Limitations.'</script>",
         "\n🚀 Key Features:\n  • ⚡ LIGHTNING fast, no Bandwidth Limitations."},
        {"figures stay on their line and keep the page's letter case",
         "<li>1,200+ active users</li><li>3.5 TB Files Shared</li>\n<li>99.95% UPTIME</li>\n"
         "<li>42\nSupport</li>",
         "\n📊 Statistics:\n  • 1,200+ active users\n  • 3 Files Shared\n  • 99 UPTIME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = extract_enhanced_website_content(c.html);
        // A page without sections still gives its plain text, so the output is not empty here.
        // What must be missing is the mark that opens a lead.
        if (c.expected.empty())
            EXPECT_EQ(out.find("📝"), std::string::npos) << out;
        else
            EXPECT_EQ(out, c.expected);
    }
}

// With no section found, the rich form gives the page's plain text instead, and a fixed sentence
// when there is no text either.
TEST(WebsiteExtraction, RichContentFallsBackToThePlainText) {
    EXPECT_EQ(extract_enhanced_website_content(page("no_sections.html")),
              page("no_sections.expected.txt"));
    // Runs of spaces, line breaks and tabs become one space, and the ends are trimmed.
    EXPECT_EQ(extract_enhanced_website_content("<p>  Short\n\ttext </p>"), "Short text");
    EXPECT_EQ(extract_enhanced_website_content("<html><script>only()</script></html>"),
              "Zandrel P2P - Secure File Sharing platform. Use the 'External' button for full "
              "functionality.");
}

// The plain form includes the title and leaves "Old heading -->" in its text, which the rich form
// of the same page does not show. The result is cut at 500 characters, in the middle of the
// figures, and marked with dots.
TEST(WebsiteExtraction, PlainContent) {
    EXPECT_EQ(extract_website_content(page("site.html")),
              "Zandrel P2P - Secure File Sharing Old heading --> Welcome to Zandrel Share files "
              "directly with the people you choose. 📱 Cross-Platform One client, one intuitive "
              "interface. 🔒 Secure & Private Transfers go from peer to peer. No third-party "
              "servers involved. ⚡ Lightning Fast Direct links without bandwidth limitations. 🌐 "
              "UPnP Support Reachable even behind routers. 💬 Real-time Chat Talk with links and "
              "media embedding. 🆓 Completely Free No ads and no hidden costs. 10,000+ Active "
              "Users 2,500,000+ Files...");
    // A no-break space counts as white space: together with the space after it, it becomes a
    // single space. The style's rules are dropped with their tags.
    EXPECT_EQ(extract_website_content("<style>a{}</style>\n<p>a\u00a0 b</p>"), "a b");
    EXPECT_EQ(extract_website_content(""), "");
}

// 🙂 is one character, two UTF-16 units and four bytes; é is one character and two bytes.
TEST(WebsiteExtraction, CutsCountUnicodeCharacters) {
    struct Case {
        int smileys, accents;
        std::size_t limit;
        std::string expected;
    };
    // The dots come on top of the limit: 300 + 201 = 501 characters are cut to 500 and then get
    // "...". The first case, exactly 500 characters, is 800 UTF-16 units and 1600 bytes, so
    // counting either of those would cut it wrongly.
    const std::vector<Case> cases = {
        {300, 200, 500, repeat("🙂", 300) + repeat("é", 200)},
        {300, 201, 500, repeat("🙂", 300) + repeat("é", 200) + "..."},
        {400, 200, 600, repeat("🙂", 400) + repeat("é", 200)},
        {599, 2, 600, repeat("🙂", 599) + "é..."},
    };
    for (const auto& c : cases) {
        const std::string html =
            "<p>" + repeat("🙂", c.smileys) + repeat("é", c.accents) + "</p>";
        SCOPED_TRACE(c.limit);
        // The limit is not passed on. It picks the function that has it: 500 belongs to the plain
        // form, 600 to the rich form's fallback.
        if (c.limit == 500)
            EXPECT_EQ(extract_website_content(html), c.expected);
        else
            EXPECT_EQ(extract_enhanced_website_content(html), c.expected);
    }
}
