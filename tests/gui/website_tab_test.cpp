// The "Zandrel" tab as users see it: its controls, the text views and their styles, links, and
// the embedded HTML view on a loopback page.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "fixtures/fake_desktop.h"
#include "fixtures/http_server.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"
#include "website/view/html_view_engine.h"
#include "website/view/styled_text_view.h"
#include "website/view/web_engine_html_view.h"
#include "website/view/zandrel_tab.h"

#ifdef ZANDREL_WITH_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineView>
#endif

#include <string>

using namespace zandrel;
using namespace zandrel::website;
using namespace std::chrono_literals;

namespace {

// Drives the tab through real widgets: helpers read the status label and the active view,
// hand-made mouse and key events stand in for the user, and a local HTTP server supplies pages
// read from the fixtures. The desktop is replaced by a fake that records calls, so opening a link
// becomes an open_url entry the tests can count and compare. The view is chosen after a delay and
// filled from a fetch, so the tests wait for a status text or colour before they read it. The
// tests of the embedded HTML view skip themselves when no engine is available.
std::string page(const std::string& name) {
    return test::read_file(std::string(ZANDREL_FIXTURES_DIR) + "/web_pages/" + name);
}

QString status_text(const ZandrelTab& tab) { return tab.browser_status()->text(); }
// QColor::name() gives lower-case #rrggbb, which is why the expected colours in the tests are
// written that way.
QString status_colour(const ZandrelTab& tab) {
    return tab.browser_status()->palette().color(QPalette::WindowText).name();
}

// Gives null both before a view has been chosen and when the active view is not a text browser,
// since qobject_cast accepts a null pointer. Wait for the view before dereferencing the result.
QTextBrowser* text_view(const ZandrelTab& tab) {
    return qobject_cast<QTextBrowser*>(tab.active_view());
}

// A missing view becomes an empty string, so a check on the text fails as an ordinary expectation
// instead of crashing the test program.
QString view_text(const ZandrelTab& tab) {
    auto* view = text_view(tab);
    return view ? view->toPlainText() : QString();
}

// Clicks the middle of the last occurrence of text in the view.
void click_text(QTextBrowser& view, const QString& text) {
    // The address also stands in the opening line of the site view, so searching from the end
    // picks the direct link. ASSERT_GE leaves only this helper when the text is absent (-1); the
    // calling test goes on.
    const int at = static_cast<int>(view.toPlainText().lastIndexOf(text));
    ASSERT_GE(at, 0) << text.toStdString();
    QTextCursor cursor(view.document());
    // Half the length puts the cursor inside the text: ten characters found at 40 give position
    // 45. Both the index and the cursor position count UTF-16 units, so emoji earlier in the view
    // do not shift the click.
    cursor.setPosition(at + static_cast<int>(text.size()) / 2);
    view.setTextCursor(cursor);
    // cursorRect is relative to the viewport, so the scrolling has to come before the rectangle is
    // taken; otherwise the point could lie outside the visible part.
    view.ensureCursorVisible();
    const QPoint pos = view.cursorRect(cursor).center();
    // A link is followed on release after a press on the same anchor, so both events are needed.
    // On release the left button is still the cause of the event, but it is no longer among the
    // buttons held.
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        // Mouse events of a scrolling view arrive at its viewport, not at the view itself.
        // sendEvent delivers them before it returns, so what the click triggers directly is done
        // when this helper ends.
        QApplication::sendEvent(view.viewport(), &event);
    }
}

// Member order matters: the desktop and the notebook must exist before the tab is created from
// them. On destruction the notebook goes first and takes its pages along while the desktop they
// were given is still alive, so the tab pointer needs no delete.
struct TextTab {
    test::FakeDesktop desktop;
    QTabWidget notebook;
    ZandrelTab* tab;
    // The second setting selects the kind of view: false here gives the text view, true in the
    // embedded test gives the HTML view.
    explicit TextTab(const std::string& address)
        : tab(create_zandrel_tab(notebook, desktop, {address, false})) {
        // A size and a shown window give the text a layout, which click_text needs for its cursor
        // rectangles.
        notebook.resize(900, 600);
        notebook.show();
    }
};

}  // namespace

// Follows one tab from its state before the view is chosen to the finished page and then through
// its controls. The recorded open_url calls pile up over the test, so the order of the steps
// decides which entry a check looks at.
TEST(WebsiteTab, ControlsAndThePlainViewOfTheSite) {
    test::HttpServer server;
    server.set_route("/", test::bytes_route(page("site.html"), "text/html; charset=utf-8"));
    TextTab t(server.url("/"));
    ZandrelTab& tab = *t.tab;

    EXPECT_EQ(t.notebook.tabText(0), QStringLiteral("Zandrel"));
    EXPECT_EQ(tab.address_bar()->text().toStdString(), server.url("/"));
    EXPECT_EQ(tab.go_button()->text(), QStringLiteral("Go"));
    EXPECT_EQ(tab.refresh_button()->text(), QStringLiteral("Refresh"));
    EXPECT_EQ(tab.external_button()->text(), QStringLiteral("External"));
    // The event loop has not been run since the tab was created, so the delayed choice of the view
    // cannot have happened yet. A wait placed before these checks would break them.
    EXPECT_EQ(status_text(tab), QStringLiteral("Initializing browser..."));
    EXPECT_EQ(status_colour(tab), QStringLiteral("#0000ff"));
    EXPECT_EQ(tab.active_view(), nullptr);  // the view is chosen 100 ms later

    // The colour serves as the signal and the wording is checked separately, so a changed text
    // shows up as a plain mismatch and not as a timeout.
    ASSERT_TRUE(test::wait_for([&] { return status_colour(tab) == QStringLiteral("#008000"); }));
    EXPECT_EQ(status_text(tab), QStringLiteral("Connected to Zandrel website"));
    const QString text = view_text(tab);
    EXPECT_TRUE(text.startsWith(QStringLiteral("🔗 Connecting to ") +
                                QString::fromStdString(server.url("/"))));
    EXPECT_TRUE(text.contains(QStringLiteral("📝 Description: Zandrel's peer-to-peer sharing")));
    EXPECT_FALSE(text.contains(QStringLiteral("📄 Title:")));
    EXPECT_TRUE(
        text.endsWith(QStringLiteral("🔗 Direct link: ") + QString::fromStdString(server.url("/"))));
    // The site view stays editable, unlike the fixed notice, so following links has to work in an
    // editable text browser as well.
    EXPECT_FALSE(text_view(tab)->isReadOnly());
    // The picture is a by-product: with the variable unset or empty nothing is saved, and the
    // result of saving does not affect the test.
    if (const QString dir = qEnvironmentVariable("ZANDREL_SCREENSHOT_DIR"); !dir.isEmpty())
        t.notebook.grab().save(dir + QStringLiteral("/website_plain_view.png"));

    // The direct link opens the website; External does too, whatever the bar says.
    click_text(*text_view(tab), QString::fromStdString(server.url("/")).right(10));
    tab.address_bar()->setText(QStringLiteral("https://other.example/"));
    tab.external_button()->click();
    // Entry 0 comes from the clicked link and entry 1 from External. The size is asserted first
    // because both entries are then read by index.
    const auto opened = t.desktop.calls_of("open_url");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].text, server.url("/"));
    EXPECT_EQ(opened[1].text, server.url("/"));

    // Go, and Return in the bar, open the completed address in the desktop browser.
    tab.address_bar()->setText(QStringLiteral(" other.example "));
    tab.go_button()->click();
    EXPECT_EQ(tab.address_bar()->text(), QStringLiteral("https://other.example"));
    EXPECT_EQ(t.desktop.calls_of("open_url").back().text, "https://other.example");
    tab.address_bar()->setText(QStringLiteral("third.example"));
    // Sent straight to the line edit, the event needs no keyboard focus. QLineEdit reacts to
    // Return on the press, so no release follows.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(tab.address_bar(), &enter);
    EXPECT_EQ(t.desktop.calls_of("open_url").back().text, "https://third.example");
}

// A failure shows in two places: a short status in the label, and the reason in the third line of
// the view. Orange stands for a server that answered with an error status, red for a connection
// that was not made.
TEST(WebsiteTab, PlainViewReportsFailures) {
    test::HttpServer server;
    server.set_route("/gone/", test::text_route("no", 404));
    // The last field is compared as a prefix, so the connection case can stop before the system's
    // own error wording.
    struct Case {
        std::string address;
        QString status, colour, first_line_after_intro;
    };
    // Port 0 lets the system pick a free port. The number is read while the listener is open, and
    // closing it leaves a port where nothing of this test listens, so connecting fails.
    auto listener = net::TcpListener::bind("127.0.0.1", 0);
    const int closed = listener.port();
    listener.close();
    const std::vector<Case> cases = {
        {server.url("/gone/"), QStringLiteral("HTTP 404"), QStringLiteral("#ffa500"),
         QStringLiteral("⚠️ Website returned status: 404")},
        {fmt::format("http://127.0.0.1:{}/", closed), QStringLiteral("Connection failed"),
         QStringLiteral("#ff0000"), QStringLiteral("❌ Connection error: ")},
    };
    for (const auto& c : cases) {
        TextTab t(c.address);
        ASSERT_TRUE(test::wait_for([&] { return status_text(*t.tab) == c.status; }));
        EXPECT_EQ(status_colour(*t.tab), c.colour);
        const QStringList lines = view_text(*t.tab).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 3);
        EXPECT_TRUE(lines[2].startsWith(c.first_line_after_intro)) << lines[2].toStdString();

        // Refresh renders again into the same view.
        QWidget* view = t.tab->active_view();
        // Without clearing the label, the wait below would be satisfied at once by the status left
        // from the first load.
        t.tab->browser_status()->clear();
        t.tab->refresh_button()->click();
        ASSERT_TRUE(test::wait_for([&] { return status_text(*t.tab) == c.status; }));
        EXPECT_EQ(t.tab->active_view(), view);
        // A count of one shows that the refresh replaced the old content; appending would leave
        // two intros.
        EXPECT_EQ(view_text(*t.tab).count(QStringLiteral("Connecting to")), 1);
    }
}

// Works on the view directly, without a tab or a server: first the look of the whole view, then
// the format each style gives its text, then the pointer and the clicks.
TEST(WebsiteTab, RichViewStyles) {
    test::FakeDesktop desktop;
    StyledTextView view(StyledTextView::Look::rich, desktop, "https://zandrel.example/");
    view.resize(600, 400);
    view.show();
    EXPECT_FALSE(view.isReadOnly());
    EXPECT_EQ(view.document()->documentMargin(), 20);
    EXPECT_EQ(view.font().family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(view.font().pointSize(), 10);
    EXPECT_EQ(view.palette().color(QPalette::Text).name(), QStringLiteral("#333333"));
    EXPECT_EQ(view.palette().color(QPalette::Highlight).name(), QStringLiteral("#0078d4"));
    EXPECT_EQ(view.palette().color(QPalette::HighlightedText).name(), QStringLiteral("#ffffff"));

    struct Case {
        TextStyle style;
        const char* text;
        const char* colour;  // nullptr: the view's own
        int points;          // 0: the view's own
        bool bold, underlined;
    };
    const std::vector<Case> cases = {
        {TextStyle::title, "Title", "#0078d4", 14, true, false},
        {TextStyle::header, "Header", "#323130", 12, true, false},
        {TextStyle::link, "Link", "#0078d4", 0, false, true},
        {TextStyle::success, "Success", "#107c10", 0, false, false},
        {TextStyle::warning, "Warning", "#ff8c00", 0, false, false},
        {TextStyle::error, "Error", "#d13438", 0, false, false},
        {TextStyle::plain, "Plain", nullptr, 0, false, false},
    };
    // All lines are appended before a format is read, so a style that leaked into a following line
    // would be caught. Plain comes last, after the coloured ones.
    for (const auto& c : cases) view.append({{std::string(c.text) + "\n", c.style}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const int at = static_cast<int>(view.toPlainText().indexOf(QString::fromLatin1(c.text)));
        QTextCursor cursor(view.document());
        // charFormat describes the character before the cursor, so one past the start reads the
        // format of the first letter.
        cursor.setPosition(at + 1);
        const QTextCharFormat f = cursor.charFormat();
        // For a null colour the format must carry no foreground at all; the text then takes the
        // palette colour checked above, #333333.
        if (c.colour)
            EXPECT_EQ(f.foreground().color().name(), QString::fromLatin1(c.colour));
        else
            EXPECT_FALSE(f.hasProperty(QTextFormat::ForegroundBrush));
        // Title and header bring their own size. For the other styles there is none to compare, so
        // 0 skips the check.
        if (c.points) {
            EXPECT_EQ(f.font().pointSize(), c.points);
        }
        EXPECT_EQ(f.font().bold(), c.bold);
        EXPECT_EQ(f.fontUnderline(), c.underlined);
        EXPECT_EQ(f.isAnchor(), c.style == TextStyle::link);
    }
    // The pointer becomes a hand over the link.
    {
        QTextCursor cursor(view.document());
        cursor.setPosition(static_cast<int>(view.toPlainText().indexOf(QStringLiteral("Link"))) +
                           2);
        const QPoint pos = view.cursorRect(cursor).center();
        // A move with no button held is a hover. The pointer shape is read from the viewport
        // because that is the widget under the mouse.
        QMouseEvent move(QEvent::MouseMove, pos, view.viewport()->mapToGlobal(pos), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
        EXPECT_EQ(view.viewport()->cursor().shape(), Qt::PointingHandCursor);
    }
    // The first click must open the address and the second, on text without an anchor, must open
    // nothing, so exactly one call is expected.
    click_text(view, QStringLiteral("Link"));
    click_text(view, QStringLiteral("Plain"));
    const auto opened = desktop.calls_of("open_url");
    ASSERT_EQ(opened.size(), 1u);
    // The clicked text is just "Link", so the address can only come from the one given to the
    // constructor.
    EXPECT_EQ(opened[0].text, "https://zandrel.example/");
}

TEST(WebsiteTab, FixedNoticeIsReadOnly) {
    test::FakeDesktop desktop;
    ZandrelTab tab(desktop, {"https://zandrel.example/", false});
    // Called directly on a tab that is neither shown nor in a notebook, so the view exists at once
    // and no wait is needed.
    tab.show_notice({{"\n    URL: "}, {"https://zandrel.example/", TextStyle::link}});
    auto* view = qobject_cast<QTextBrowser*>(tab.active_view());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(view->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(view->font().pointSize(), 11);
    EXPECT_EQ(view->palette().color(QPalette::Base).name(), QStringLiteral("#f0f8ff"));
    tab.resize(600, 300);
    // The checks above read plain properties, but a click needs a laid-out viewport, so the tab is
    // sized and shown only now.
    tab.show();
    click_text(*view, QStringLiteral("zandrel.example"));
    // Being read-only must not stop the link from working.
    EXPECT_EQ(desktop.calls_of("open_url").size(), 1u);
}

TEST(WebsiteTab, EmbeddedHtmlViewShowsALoopbackPage) {
    // Two guards are needed: the #ifdef removes code whose Qt WebEngine types would not compile,
    // while this check covers a build that has them but cannot start the engine.
    if (!html_view_engine_available())
        GTEST_SKIP() << "this build has no Qt WebEngine, or its QtWebEngineProcess is missing";
#ifdef ZANDREL_WITH_WEBENGINE
    test::HttpServer server;
    server.set_route("/", test::bytes_route(page("site.html"), "text/html; charset=utf-8"));
    test::FakeDesktop desktop;
    QTabWidget notebook;
    ZandrelTab* tab = create_zandrel_tab(notebook, desktop, {server.url("/"), true});
    notebook.resize(900, 600);
    notebook.show();

    ASSERT_TRUE(test::wait_for(
        [&] { return status_text(*tab) == QStringLiteral("Loading Zandrel website..."); }, 5s));
    // The cast gives null for a text view, so the assertion also proves that the HTML view was
    // chosen.
    auto* view = qobject_cast<QWebEngineView*>(tab->active_view());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(test::wait_for(
        [&] { return status_text(*tab) == QStringLiteral("Zandrel website loaded successfully"); },
        20s))
        << status_text(*tab).toStdString();
    EXPECT_EQ(status_colour(*tab), QStringLiteral("#008000"));
    EXPECT_EQ(tab->browser().state(), ZandrelBrowser::State::html_showing);
    EXPECT_EQ(server.request_count("/"), 1u);  // no manual fetch

    QString shown;
    // toPlainText returns at once and hands the text to the callback later, through the event
    // loop. A non-empty string is the sign that it came, so a page without text would run into the
    // timeout.
    view->page()->toPlainText([&](const QString& text) { shown = text; });
    ASSERT_TRUE(test::wait_for([&] { return !shown.isEmpty(); }, 10s));
    EXPECT_TRUE(shown.contains(QStringLiteral("Welcome to Zandrel"))) << shown.toStdString();
    if (const QString dir = qEnvironmentVariable("ZANDREL_SCREENSHOT_DIR"); !dir.isEmpty())
        notebook.grab().save(dir + QStringLiteral("/website_html_view.png"));

    // Go loads into the HTML view and keeps the state.
    server.set_route("/second", test::bytes_route("<h1>Second page</h1>", "text/html"));
    tab->address_bar()->setText(QString::fromStdString(server.url("/second")));
    tab->go_button()->click();
    // Read without a wait: the click itself has to set this status before the load makes any
    // progress.
    EXPECT_EQ(status_text(*tab).toStdString(), "Loading: " + server.url("/second"));
    ASSERT_TRUE(test::wait_for([&] { return server.request_count("/second") == 1; }, 10s));
    // In the text view Go hands the address to the desktop browser; here it must stay inside the
    // tab.
    EXPECT_TRUE(desktop.calls_of("open_url").empty());
#endif
}

TEST(WebsiteTab, EmbeddedHtmlViewShowsGivenHtml) {
    if (!html_view_engine_available())
        GTEST_SKIP() << "this build has no Qt WebEngine, or its QtWebEngineProcess is missing";
#ifdef ZANDREL_WITH_WEBENGINE
    WebEngineHtmlView view;
    view.resize(400, 300);
    view.show();
    EXPECT_EQ(view.current_url(), std::string());  // nothing shown yet

    bool finished = false;
    // Connected before set_html, so the signal cannot be missed.
    QObject::connect(&view, &QWebEngineView::loadFinished, &view, [&] { finished = true; });
    // The second argument becomes the address of the page without being fetched: this test starts
    // no server, yet current_url reports it afterwards.
    view.set_html("<h1>Fetched by hand</h1>", "http://127.0.0.1:9/");
    ASSERT_TRUE(test::wait_for([&] { return finished; }, 20s));
    QString shown;
    view.page()->toPlainText([&](const QString& text) { shown = text; });
    ASSERT_TRUE(test::wait_for([&] { return !shown.isEmpty(); }, 10s));
    EXPECT_EQ(shown, QStringLiteral("Fetched by hand"));
    EXPECT_EQ(view.current_url(), "http://127.0.0.1:9/");

    // Beyond what a data: address can carry the view refuses instead of going blank.
    EXPECT_THROW(view.set_html(std::string(3 * 1024 * 1024, 'x'), "http://127.0.0.1:9/"),
                 std::runtime_error);
#endif
}
