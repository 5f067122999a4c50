// The website tab's choice of view, its fall-backs, Go, Refresh and External, driven with
// fake views, a fake fetcher and a recorded timer.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/fake_desktop.h"
#include "website/web_view_probe.h"
#include "website/zandrel_browser.h"

using namespace zandrel::website;
using namespace std::chrono_literals;
using State = ZandrelBrowser::State;

namespace {

// Serves as both the address given to the browser and the first text in the fake address bar. It
// ends in a slash, while a typed "zandrel.example" is completed without one, so the tests can tell
// a load of the website from a load of the bar's text.
const std::string address = "https://zandrel.example/";

// Records what the browser asks of the HTML view. With shown left unset the view reports no
// address, so a test that does not set it takes the manual fetch path when the 5000 ms check
// fires.
struct FakeHtmlView : HtmlView {
    std::vector<std::string> loads;
    // Pairs of markup and base address, kept apart from loads so that a test can tell a page put
    // in by hand from one the view loaded itself.
    std::vector<std::pair<std::string, std::string>> html_set;
    std::optional<std::string> shown;  // what current_url() reports
    bool throw_on_load = false;
    bool throw_on_url = false;

    void load_url(const std::string& url) override {
        // Throws before recording, so a refused load leaves the list as it was and the last entry
        // is still the last load that worked.
        if (throw_on_load) throw std::runtime_error("load refused");
        loads.push_back(url);
    }
    void set_html(const std::string& html, const std::string& base) override {
        html_set.emplace_back(html, base);
    }
    std::optional<std::string> current_url() const override {
        if (throw_on_url) throw std::runtime_error("no answer");
        return shown;
    }
};

struct FakeChromium : ChromiumBrowser {
    std::vector<std::string> loads;
    // Counted apart from loads, because Refresh must call reload() here and not load an address
    // again.
    int reloads = 0;
    void load_url(const std::string& url) override { loads.push_back(url); }
    void reload() override { ++reloads; }
};

// Keeps the joined text and drops the styles, which the rendering tests cover. clear() matters for
// Refresh: without it the new intro would follow the old text, and the exact comparisons would
// fail.
struct FakeTextView : TextView {
    std::string kind;
    std::string text;
    void clear() override { text.clear(); }
    void append(const StyledTexts& texts) override {
        for (const auto& t : texts) text += t.text;
    }
};

// Stands in for the tab's window. The availability flags steer which view is chosen, and the fail
// flags make building that view throw. Set them before the first timer fires, since the choice is
// made then. By default the HTML view is available and Chromium is not.
struct FakeHost : PageViewHost {
    bool html_available = true;
    bool chromium_available = false;
    bool html_fails = false, chromium_fails = false, text_fails = false, notice_fails = false;
    std::string bar = address;

    FakeHtmlView html;
    FakeChromium chromium;
    // A deque, because callers hold references to its elements: push_back leaves these valid,
    // while a vector could move its elements and leave the browser with a dangling view.
    std::deque<FakeTextView> text_views;  // every text view built, in order
    // Stays empty until a notice has been shown. This lets a test tell a notice that failed from
    // one with no text.
    std::optional<std::string> notice;
    std::vector<Status> statuses;
    // A count and not a flag, so that taking the same view down twice would show up as 2.
    int html_taken_down = 0;
    std::string chromium_url;

    bool html_view_available() const override { return html_available; }
    bool chromium_browser_available() const override { return chromium_available; }
    HtmlView& create_html_view() override {
        // Fails before a view is handed out. The browser then has nothing to take down, unlike
        // when the view exists and its load throws.
        if (html_fails) throw std::runtime_error("no engine");
        return html;
    }
    void take_down_html_view() override { ++html_taken_down; }
    ChromiumBrowser& create_chromium_browser(const std::string& url) override {
        if (chromium_fails) throw std::runtime_error("no window");
        chromium_url = url;
        return chromium;
    }
    TextView& create_rich_text_view() override { return text_view("rich"); }
    TextView& create_plain_text_view() override { return text_view("plain"); }
    void show_notice(const StyledTexts& texts) override {
        if (notice_fails) throw std::runtime_error("no notice");
        // Starts again from an empty string, so a second notice would replace the first and not be
        // added to it.
        notice.emplace();
        for (const auto& t : texts) *notice += t.text;
    }
    void set_status(const Status& s) override { statuses.push_back(s); }
    std::string address_bar_text() const override { return bar; }
    void set_address_bar_text(const std::string& text) override { bar = text; }

    // Gives the latest status, or a default one if none was written. A test that must tell these
    // two apart looks at statuses itself.
    Status status() const { return statuses.empty() ? Status{} : statuses.back(); }

  private:
    TextView& text_view(const std::string& kind) {
        // Throws before the list grows, so text_views counts just the views that were really
        // built.
        if (text_fails) throw std::runtime_error("no text view");
        text_views.push_back({});
        text_views.back().kind = kind;
        return text_views.back();
    }
};

// Holds each request unanswered until the test calls answer(). The callback is kept afterwards, so
// answers can come late, out of order or twice, which is how the tests for stale answers work.
struct FakeFetcher : PageFetcher {
    struct Request {
        FetchForm form;
        std::string url;
        Done done;
    };
    std::vector<Request> requests;
    void fetch(FetchForm form, const std::string& url, Done done) override {
        requests.push_back({form, url, std::move(done)});
    }
    // The index follows the order of the fetch() calls. at() throws for a request that was not
    // made, so a wrong index fails the test instead of reading past the end.
    void answer(std::size_t i, PageFetchResult r) { requests.at(i).done(std::move(r)); }
};

PageFetchResult ok(std::string body) { return {FetchOutcome::response, 200, std::move(body), {}}; }
// No response arrived, so the status is 0 and the reason is in the error text. This takes a
// different path from a response such as 404.
PageFetchResult refused() {
    return {FetchOutcome::connect_failed, 0, {}, "Failed to connect: Connection refused"};
}

// The browser with its fakes; timers are recorded and fired by the test.
struct Tab {
    // The fakes and the timer list must stand above browser, whose constructor takes references to
    // them: members are built in this order and destroyed in reverse, so they outlive it. The
    // timer callback captures this, so a Tab must stay where it was built.
    FakeHost host;
    FakeFetcher fetcher;
    zandrel::test::FakeDesktop desktop;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    ZandrelBrowser browser{host, fetcher, desktop, address,
                           [this](std::chrono::milliseconds d, std::function<void()> fn) {
                               timers.emplace_back(d, std::move(fn));
                           }};

    // Runs the timer at index i and checks its delay.
    void fire(std::size_t i, std::chrono::milliseconds expected_delay) {
        // A failed ASSERT here leaves this helper but not the calling test, which goes on with its
        // own checks. The failure is still reported.
        ASSERT_LT(i, timers.size());
        EXPECT_EQ(timers[i].first, expected_delay);
        // Copied out before the call, because the callback may schedule another timer. That grows
        // the vector and could move the stored function while it runs; the first timer does this
        // when the HTML view is chosen.
        auto fn = timers[i].second;
        fn();
    }
    // Init just schedules the choice of view; firing timer 0 makes it. When the HTML view loads,
    // timer 1 is then the check after 5000 ms, which tests fire themselves.
    void start() {
        browser.init_zandrel_browser();
        fire(0, 100ms);
    }
    // Picks the addresses out of the desktop's recorded calls. An empty result shows that the
    // desktop browser was not used.
    std::vector<std::string> opened() const {
        std::vector<std::string> out;
        for (const auto& c : desktop.calls_of("open_url")) out.push_back(c.text);
        return out;
    }
};

}  // namespace

// The order of preference is HTML view, Chromium, plain text. The first row has both web views
// available, so it proves that HTML wins. The last row expects a default status because the page
// request is still unanswered.
TEST(WebsiteBrowser, ChoosesTheBestViewAfter100ms) {
    struct Case {
        bool html, chromium;
        State state;
        Status status;
    };
    const std::vector<Case> cases = {
        {true, true, State::html_loading, {"Loading Zandrel website...", StatusColour::blue}},
        {false, true, State::chromium, {"Zandrel website loaded (CEF)", StatusColour::green}},
        {false, false, State::plain_text, {}},
    };
    for (const auto& c : cases) {
        Tab t;
        t.host.html_available = c.html;
        t.host.chromium_available = c.chromium;
        t.browser.init_zandrel_browser();
        EXPECT_EQ(t.browser.state(), State::starting);
        EXPECT_TRUE(t.host.statuses.empty());
        t.fire(0, 100ms);
        EXPECT_EQ(t.browser.state(), c.state);
        EXPECT_EQ(t.host.status(), c.status);
    }
}

TEST(WebsiteBrowser, HtmlViewShowingTheWebsiteIsDone) {
    Tab t;
    t.start();
    EXPECT_EQ(t.host.html.loads, std::vector<std::string>{address});
    // Neither the host nor the path equals the configured address, yet the check accepts it: a
    // redirect within the website counts as loaded and must not start a manual fetch.
    t.host.html.shown = "https://www.zandrel.example/start";
    t.fire(1, 5000ms);
    EXPECT_EQ(t.browser.state(), State::html_showing);
    EXPECT_EQ(t.host.status(),
              (Status{"Zandrel website loaded successfully", StatusColour::green}));
    EXPECT_TRUE(t.fetcher.requests.empty());
}

// When the check cannot confirm the website, the page is fetched and its markup put into the same
// view. In the last row the address would pass, but asking for it throws, so a failed check counts
// the same as a missing website.
TEST(WebsiteBrowser, HtmlViewWithoutTheWebsiteGetsTheFetchedPage) {
    struct Case {
        const char* what;
        std::optional<std::string> shown;
        bool check_fails;
    };
    const std::vector<Case> cases = {
        {"cannot report an address", std::nullopt, false},
        {"reports an empty address", "", false},
        {"shows another site, loaded with Go before the check", "https://other.example/", false},
        {"the check itself fails", address, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tab t;
        t.start();
        t.host.html.shown = c.shown;
        t.host.html.throw_on_url = c.check_fails;
        t.fire(1, 5000ms);
        // The state stays at loading while the fetch is open and moves to showing when the answer
        // has been put into the view.
        EXPECT_EQ(t.browser.state(), State::html_loading);
        ASSERT_EQ(t.fetcher.requests.size(), 1u);
        EXPECT_EQ(t.fetcher.requests[0].form, FetchForm::html_view);
        EXPECT_EQ(t.fetcher.requests[0].url, address);
        t.fetcher.answer(0, ok("<h1>Site</h1>"));
        ASSERT_EQ(t.host.html.html_set.size(), 1u);
        EXPECT_EQ(t.host.html.html_set[0], std::make_pair(std::string("<h1>Site</h1>"), address));
        EXPECT_EQ(t.browser.state(), State::html_showing);
        EXPECT_EQ(t.host.status(), (Status{"Zandrel website content loaded", StatusColour::green}));
    }
}

// A refused connection and a 404 must end alike: a response without success is a failure too, and
// its body "gone" must not reach the HTML view. Request 0 is the manual fetch, request 1 the rich
// view's own, and request 2 comes from Refresh.
TEST(WebsiteBrowser, FailedManualFetchReplacesTheHtmlViewWithTheRichView) {
    for (const PageFetchResult& failed :
         {refused(), PageFetchResult{FetchOutcome::response, 404, "gone", {}}}) {
        Tab t;
        t.start();
        t.fire(1, 5000ms);
        t.fetcher.answer(0, failed);
        // Status 0 is the loading message from the start. Index 1 is needed because later steps
        // may add more statuses after this one.
        EXPECT_EQ(t.host.statuses.at(1),
                  (Status{"Loading failed, using simple browser", StatusColour::orange}));
        EXPECT_EQ(t.host.html_taken_down, 1);
        EXPECT_TRUE(t.host.html.html_set.empty());
        EXPECT_EQ(t.browser.state(), State::rich_text);
        ASSERT_EQ(t.host.text_views.size(), 1u);
        EXPECT_EQ(t.host.text_views[0].kind, "rich");
        EXPECT_NE(t.host.text_views[0].text.find("🔗 Connecting to https://zandrel.example/ ..."),
                  std::string::npos);
        ASSERT_EQ(t.fetcher.requests.size(), 2u);
        EXPECT_EQ(t.fetcher.requests[1].form, FetchForm::rich_text);

        // The website is unreachable for the rich view too.
        t.fetcher.answer(1, refused());
        EXPECT_NE(t.host.text_views[0].text.find("❌ Connection failed"), std::string::npos);
        EXPECT_EQ(t.host.status(),
                  (Status{"Connection failed - Website may be offline", StatusColour::red}));

        // Now Go opens the typed address in the desktop browser and Refresh renders the plain
        // form into the rich view.
        t.host.bar = "docs.zandrel.example";
        t.browser.load_zandrel_url();
        EXPECT_EQ(t.opened(), std::vector<std::string>{"https://docs.zandrel.example"});
        t.browser.refresh_zandrel_browser();
        ASSERT_EQ(t.fetcher.requests.size(), 3u);
        EXPECT_EQ(t.fetcher.requests[2].form, FetchForm::plain_text);
        EXPECT_EQ(t.fetcher.requests[2].url, address);
        // Refresh reuses the view already built. The exact text below holds the plain intro alone,
        // which shows that the rich text was cleared first.
        EXPECT_EQ(t.host.text_views.size(), 1u);
        EXPECT_EQ(t.host.text_views[0].text, "🔗 Connecting to https://zandrel.example/ ...\n\n");
        EXPECT_EQ(t.host.html_taken_down, 1);
    }
}

// Both failures end in the rich view and put the exception's text in the status, as in "HTML
// browser error: no engine". They differ in cleaning up: a view that was built must be taken down
// once, one that was not must be left alone.
TEST(WebsiteBrowser, HtmlViewThatCannotBeBuiltOrLoadLeadsToTheRichView) {
    for (const bool build_fails : {true, false}) {
        Tab t;
        t.host.html_fails = build_fails;
        t.host.html.throw_on_load = !build_fails;
        t.start();
        const std::string text = build_fails ? "no engine" : "load refused";
        EXPECT_EQ(t.host.statuses.at(0),
                  (Status{"HTML browser error: " + text, StatusColour::red}));
        EXPECT_EQ(t.host.html_taken_down, build_fails ? 0 : 1);
        EXPECT_EQ(t.browser.state(), State::rich_text);
        EXPECT_EQ(t.timers.size(), 1u);  // no check of a view that is not there
        ASSERT_EQ(t.fetcher.requests.size(), 1u);
        EXPECT_EQ(t.fetcher.requests[0].form, FetchForm::rich_text);
    }
}

// A Chromium failure goes to the plain view, whereas a failed HTML view goes to the rich one. The
// form of the request tells the two apart.
TEST(WebsiteBrowser, ChromiumFailureLeadsToThePlainView) {
    Tab t;
    t.host.html_available = false;
    t.host.chromium_available = true;
    t.host.chromium_fails = true;
    t.start();
    EXPECT_EQ(t.host.statuses.at(0), (Status{"CEF error: no window", StatusColour::red}));
    EXPECT_EQ(t.browser.state(), State::plain_text);
    ASSERT_EQ(t.fetcher.requests.size(), 1u);
    EXPECT_EQ(t.fetcher.requests[0].form, FetchForm::plain_text);
    t.fetcher.answer(0, ok("<title>T</title>"));
    EXPECT_EQ(t.host.status(), (Status{"Connected to Zandrel website", StatusColour::green}));
    EXPECT_NE(t.host.text_views[0].text.find("📄 Title: T"), std::string::npos);
}

TEST(WebsiteBrowser, TextViewThatCannotBeBuiltLeadsToTheNotice) {
    Tab t;
    t.host.html_available = false;
    t.host.text_fails = true;
    t.start();
    EXPECT_EQ(t.browser.state(), State::notice);
    ASSERT_TRUE(t.host.notice);
    EXPECT_NE(t.host.notice->find("    URL: https://zandrel.example/\n"), std::string::npos);
    // The time comes from the real clock, so just the first two digits of the year are compared.
    EXPECT_NE(t.host.notice->find("    Access Time: 20"), std::string::npos);
    EXPECT_EQ(t.host.status(), (Status{"Ready to access Zandrel", StatusColour::blue}));
    EXPECT_TRUE(t.fetcher.requests.empty());

    // With no view at all, Refresh acts as Go.
    t.host.bar = " zandrel.example/help ";
    t.browser.refresh_zandrel_browser();
    EXPECT_EQ(t.opened(), std::vector<std::string>{"https://zandrel.example/help"});

    // With the notice failing as well, nothing is left to show. The error must not escape from the
    // timer callback, and neither the state nor the status may claim a view that is not there.
    Tab broken;
    broken.host.html_available = false;
    broken.host.text_fails = true;
    broken.host.notice_fails = true;
    broken.start();
    EXPECT_FALSE(broken.host.notice);
    EXPECT_TRUE(broken.host.statuses.empty());
    EXPECT_EQ(broken.browser.state(), State::starting);
}

TEST(WebsiteBrowser, GoCompletesTheAddressAndLoadsItInTheActiveView) {
    struct Case {
        std::string typed, url;
    };
    const std::vector<Case> cases = {
        {"zandrel.example", "https://zandrel.example"},
        {"  http://zandrel.example/a b  ", "http://zandrel.example/a b"},
        {"https://zandrel.example/", "https://zandrel.example/"},
        {"HTTPS://zandrel.example/", "https://HTTPS://zandrel.example/"},
        {"Http://x", "https://Http://x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Tab html;
        html.start();
        html.host.bar = c.typed;
        html.browser.load_zandrel_url();
        EXPECT_EQ(html.host.bar, c.url);
        EXPECT_EQ(html.host.html.loads.back(), c.url);
        EXPECT_EQ(html.host.status(), (Status{"Loading: " + c.url, StatusColour::blue}));
        EXPECT_TRUE(html.opened().empty());

        Tab chromium;
        chromium.host.html_available = false;
        chromium.host.chromium_available = true;
        chromium.start();
        chromium.host.bar = c.typed;
        chromium.browser.load_zandrel_url();
        EXPECT_EQ(chromium.host.chromium.loads, std::vector<std::string>{c.url});
        EXPECT_EQ(chromium.host.status(), (Status{"Loading: " + c.url, StatusColour::blue}));

        Tab text;
        text.host.html_available = false;
        text.start();
        // Compared with a copy taken before Go, so the test does not depend on what starting the
        // text view wrote.
        const auto statuses = text.host.statuses;
        text.host.bar = c.typed;
        text.browser.load_zandrel_url();
        EXPECT_EQ(text.opened(), std::vector<std::string>{c.url});
        EXPECT_EQ(text.host.statuses, statuses);
    }
}

// Blanks alone count as empty. The bar keeps its blanks, because Go stops before writing the
// completed address back. The single load is the one made at the start.
TEST(WebsiteBrowser, GoWithAnEmptyBarDoesNothing) {
    for (const std::string bar : {"", "   \t"}) {
        Tab t;
        t.start();
        const auto statuses = t.host.statuses;
        t.host.bar = bar;
        t.browser.load_zandrel_url();
        EXPECT_EQ(t.host.bar, bar);
        EXPECT_EQ(t.host.html.loads.size(), 1u);
        EXPECT_EQ(t.host.statuses, statuses);
        EXPECT_TRUE(t.opened().empty());
    }
}

TEST(WebsiteBrowser, GoFailureIsOnlyLogged) {
    Tab t;
    t.start();
    t.host.html.throw_on_load = true;
    t.host.bar = "zandrel.example";
    // Neither "Loading: ..." nor "Refreshing..." may appear after a refused load, so the browser
    // has to write these statuses after the view has accepted the address.
    const auto statuses = t.host.statuses;
    t.browser.load_zandrel_url();
    t.browser.refresh_zandrel_browser();
    EXPECT_EQ(t.host.statuses, statuses);
    EXPECT_EQ(t.browser.state(), State::html_loading);
}

TEST(WebsiteBrowser, RefreshInEachState) {
    // Before the choice there is no view: Refresh is Go.
    Tab starting;
    starting.browser.init_zandrel_browser();
    starting.browser.refresh_zandrel_browser();
    EXPECT_EQ(starting.opened(), std::vector<std::string>{address});

    // The HTML view loads the bar's text as it stands.
    Tab html;
    html.start();
    html.host.bar = " zandrel.example/x ";
    html.browser.refresh_zandrel_browser();
    EXPECT_EQ(html.host.html.loads.back(), " zandrel.example/x ");
    EXPECT_EQ(html.host.status(), (Status{"Refreshing...", StatusColour::blue}));

    Tab chromium;
    chromium.host.html_available = false;
    chromium.host.chromium_available = true;
    chromium.start();
    chromium.browser.refresh_zandrel_browser();
    EXPECT_EQ(chromium.host.chromium.reloads, 1);
    EXPECT_EQ(chromium.host.status(), (Status{"Refreshing...", StatusColour::blue}));

    // The plain view renders the website again, whatever the bar holds; the answer to the
    // earlier render is dropped.
    Tab plain;
    plain.host.html_available = false;
    plain.start();
    plain.host.bar = "elsewhere.example";
    plain.browser.refresh_zandrel_browser();
    ASSERT_EQ(plain.fetcher.requests.size(), 2u);
    EXPECT_EQ(plain.fetcher.requests[1].url, address);
    // Request 0 belongs to the render that Refresh replaced. Its failure must leave the new intro
    // untouched, while the answer to request 1 still counts.
    plain.fetcher.answer(0, refused());
    EXPECT_EQ(plain.host.text_views[0].text, "🔗 Connecting to https://zandrel.example/ ...\n\n");
    plain.fetcher.answer(1, {FetchOutcome::response, 404, {}, {}});
    EXPECT_EQ(plain.host.status(), (Status{"HTTP 404", StatusColour::orange}));
    EXPECT_TRUE(plain.opened().empty());
}

// The bar holds another site here, to show that External ignores it, unlike Go.
TEST(WebsiteBrowser, ExternalAlwaysOpensTheWebsite) {
    Tab t;
    t.start();
    t.host.bar = "https://other.example/";
    t.browser.open_external();
    EXPECT_EQ(t.opened(), std::vector<std::string>{address});
}

TEST(WebsiteBrowser, LateManualFetchAfterTheViewIsGoneIsIgnored) {
    Tab t;
    t.start();
    t.fire(1, 5000ms);
    t.fetcher.answer(0, refused());
    ASSERT_EQ(t.browser.state(), State::rich_text);
    // A second answer to the same manual fetch must not touch the rich view's state.
    t.fetcher.answer(0, ok("<h1>late</h1>"));
    EXPECT_TRUE(t.host.html.html_set.empty());
    EXPECT_EQ(t.host.text_views.size(), 1u);
}

// The first argument alone decides whether there is a notice. The second matters just when the
// first is false, and then names the replacement.
TEST(WebViewNotice, NamesTheViewTheTabUsesInstead) {
    EXPECT_EQ(web_view_notice(true, true), std::nullopt);
    EXPECT_EQ(web_view_notice(true, false), std::nullopt);
    EXPECT_EQ(web_view_notice(false, true),
              "Qt WebView not available, using the Qt WebEngine view\n");
    EXPECT_EQ(web_view_notice(false, false), "Qt WebView not available, using fallback browser\n");
}
