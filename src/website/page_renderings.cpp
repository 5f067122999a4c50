/*
 * Turns the result of a fetch into styled text pieces and a status line, without touching a
 * widget. The outcome functions choose first by outcome and then by whether the status is 200; a
 * success page is assembled from sections that the content finders may leave out. The rich form
 * marks its pieces with styles, while the plain form styles just its link. A link piece holds only
 * visible text: the StyledTextView that shows it supplies the target.
 */
#include "website/page_renderings.h"

#include <fmt/format.h>

#include "website/content_extraction.h"

namespace zandrel::website {
namespace {

using S = TextStyle;

// Title, description and content are each skipped when not found, so a page that yields none of
// them still gets the connected line, the link and a green status.
Rendering rich_success(const std::string& address, const std::string& html) {
    Rendering r;
    auto& t = r.texts;
    t.push_back({"✅ Connected to Zandrel website!\n\n", S::success});
    if (const auto title = find_title_rich(html)) {
        t.push_back({"📄 Page Title:\n", S::header});
        // Leaving out the style gives TextStyle::plain, the member's default.
        t.push_back({*title + "\n\n"});
    }
    if (const auto description = find_description_rich(html)) {
        t.push_back({"📝 Description:\n", S::header});
        t.push_back({*description + "\n\n"});
    }
    // Empty content drops the whole section, so the two rules never enclose nothing.
    if (const std::string content = extract_enhanced_website_content(html); !content.empty()) {
        // The parentheses matter: with braces, 40 would be taken as a character and the string
        // would be "(-" instead of 40 dashes.
        const std::string rule(40, '-');
        t.push_back({"📋 Website Content:\n", S::header});
        t.push_back({rule + "\n" + content + "\n" + rule + "\n\n"});
    }
    t.push_back({"🌐 Full Website Access:\n", S::header});
    t.push_back({"For complete functionality with CSS, JavaScript, and interactive features, "});
    // The link style makes this piece clickable. The direct URL below is plain text and does not
    // react to clicks.
    t.push_back({"click here to open in your default browser", S::link});
    t.push_back({"\n\n"});
    t.push_back({fmt::format("🔗 Direct URL: {}\n", address)});
    r.status = {"Zandrel website content loaded successfully", StatusColour::green};
    return r;
}

// Heading and text share one unstyled piece here, since the plain look has no header style to set
// them apart. The link is missing because plain_outcome() appends it.
Rendering plain_success(const std::string& html) {
    Rendering r;
    auto& t = r.texts;
    t.push_back({"✅ Connected to Zandrel website!\n\n"});
    if (const auto title = find_title_plain(html)) t.push_back({"📄 Title: " + *title + "\n\n"});
    if (const auto description = find_description_plain(html))
        t.push_back({"📝 Description: " + *description + "\n\n"});
    if (const std::string content = extract_website_content(html); !content.empty()) {
        const std::string rule(50, '=');
        t.push_back({"📋 Website Content:\n" + rule + "\n\n" + content + "\n" + rule + "\n\n"});
    }
    t.push_back({"🌐 For full interactive features, use the 'External' button above.\n\n"});
    r.status = {"Connected to Zandrel website", StatusColour::green};
    return r;
}

}  // namespace

StyledTexts rich_intro(const std::string& address) {
    return {
        {"🌐 Zandrel Website\n", S::title},
        {std::string(50, '=') + "\n\n"},
        {fmt::format("🔗 Connecting to {} ...\n\n", address)},
    };
}

// Timeout and connect_failed have fixed explanations; the error text from the fetch is shown only
// for failed. Orange marks a site that answered badly or slowly, red one that could not be reached
// or read.
Rendering rich_outcome(const std::string& address, const PageFetchResult& result) {
    switch (result.outcome) {
        case FetchOutcome::response: {
            // Other statuses ignore the body: 503 gives the warning "Website returned HTTP 503"
            // and the status "HTTP 503 - Website may be unavailable".
            if (result.status == 200) return rich_success(address, result.body);
            return {
                {{fmt::format("⚠️ Website returned HTTP {}\n\n", result.status), S::warning},
                 {"The website may be temporarily unavailable or experiencing issues.\n"
                  "Click the 'External' button above to try opening it in your default "
                  "browser.\n\n"}},
                {fmt::format("HTTP {} - Website may be unavailable", result.status),
                 StatusColour::orange}};
        }
        case FetchOutcome::timeout:
            return {{{"⏱️ Connection timeout\n\n", S::warning},
                     {"The website is taking too long to respond. This could be due to:\n"
                      "• Slow internet connection\n"
                      "• Server overload\n"
                      "• Temporary network issues\n"
                      "\n"
                      "Try refreshing or use the 'External' button to open in your browser.\n"}},
                    {"Connection timeout", StatusColour::orange}};
        case FetchOutcome::connect_failed:
            return {{{"❌ Connection failed\n\n", S::error},
                     {fmt::format("Unable to connect to {}\n"
                                  "This could be due to:\n"
                                  "• Website is down or offline\n"
                                  "• DNS resolution issues\n"
                                  "• Firewall or network restrictions\n"
                                  "\n"
                                  "Try again later or check your internet connection.\n",
                                  address)}},
                    {"Connection failed - Website may be offline", StatusColour::red}};
        // Leaves the switch for the general error return below, which also serves as the
        // function's result for a value outside the enum.
        case FetchOutcome::failed:
            break;
    }
    return {{{fmt::format("❌ Error loading website: {}\n\n", result.error), S::error}},
            {"Error loading website", StatusColour::red}};
}

StyledTexts plain_intro(const std::string& address) {
    return {{fmt::format("🔗 Connecting to {} ...\n\n", address)}};
}

// All failure outcomes share one message here, told apart only by the error text, and return
// before the link is added.
Rendering plain_outcome(const std::string& address, const PageFetchResult& result) {
    if (result.outcome != FetchOutcome::response)
        return {{{fmt::format("❌ Connection error: {}\n\n", result.error)}},
                {"Connection failed", StatusColour::red}};
    // A 404 gives "Website returned status: 404" with an orange "HTTP 404"; only 200 has its body
    // read.
    Rendering r =
        result.status == 200
            ? plain_success(result.body)
            : Rendering{{{fmt::format("⚠️ Website returned status: {}\n\n", result.status)}},
                        {fmt::format("HTTP {}", result.status), StatusColour::orange}};
    // Added after the choice above, so success and HTTP error pages both end with the link.
    r.texts.push_back({"🔗 Direct link: "});
    r.texts.push_back({address, S::link});
    return r;
}

// The address is a piece of its own so that only it gets the link style. The time comes in as an
// argument, which keeps the text dependent on nothing but its inputs.
StyledTexts minimal_notice(const std::string& address, const std::string& access_time) {
    return {
        {"\n    🌐 Zandrel Website Access\n\n    URL: "},
        {address, S::link},
        {fmt::format("\n\n"
                     "    Click the 'External' button above to open the actual Zandrel website\n"
                     "    in your default browser with full functionality.\n"
                     "\n"
                     "    The website provides real mapping and geographic services.\n"
                     "\n"
                     "    Access Time: {}\n"
                     "    ",
                     access_time)},
    };
}

}  // namespace zandrel::website
