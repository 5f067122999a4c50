// The Zandrel tab inside a whole client, with the website pointed at a closed loopback port:
// the tab falls back from the embedded view to the rich text view.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTextBrowser>

#include "app/file_explorer_client.h"
#include "fixtures/child_process.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "net/tcp_socket.h"
#include "ui/main_window.h"
#include "website/view/html_view_engine.h"
#include "website/view/zandrel_tab.h"
#include "website/web_view_probe.h"

using namespace zandrel;
using namespace std::chrono_literals;

TEST(WebsiteInClient, UnreachableWebsiteEndsInTheRichViewWithConnectionFailed) {
    auto listener = net::TcpListener::bind("127.0.0.1", 0);
    const std::string website = fmt::format("http://127.0.0.1:{}/", listener.port());
    listener.close();
    qputenv("ZANDREL_WEBSITE_URL", QByteArray::fromStdString(website));

    test::Sandbox box;
    ClientOptions o;
    o.working_dir = box.str();
    o.desktop = std::make_shared<test::FakeDesktop>();
    o.exit_process_on_close = false;
    FileExplorerClient client(std::move(o));

    QTabWidget* notebook = &test::part<QTabWidget>(*client.main_window(), "notebook");
    // The tabs in their order, with Uploads beside Downloads and the site's tab last.
    ASSERT_GE(notebook->count(), 5);
    const QStringList titles{QStringLiteral("File Explorer"), QStringLiteral("Downloads"),
                             QStringLiteral("Uploads"), QStringLiteral("Chat"),
                             QStringLiteral("Zandrel")};
    for (int i = 0; i < titles.size(); ++i) EXPECT_EQ(notebook->tabText(i), titles[i]);
    website::ZandrelTab* tab = client.zandrel_tab();
    ASSERT_EQ(notebook->widget(4), tab);
    EXPECT_EQ(tab->browser_status()->text(), QStringLiteral("Initializing browser..."));
    EXPECT_EQ(tab->address_bar()->text().toStdString(), website);
    notebook->setCurrentIndex(4);

    const bool embedded = website::html_view_engine_available();
    if (embedded) {
        ASSERT_TRUE(test::wait_for(
            [&] {
                return tab->browser_status()->text() ==
                       QStringLiteral("Loading Zandrel website...");
            },
            5s));
    }
    // With an HTML view the failed manual fetch leads to the rich view; a build without any
    // embedded view starts in the plain view, which words the failure more briefly.
    const QString failed = embedded ? QStringLiteral("Connection failed - Website may be offline")
                                    : QStringLiteral("Connection failed");
    ASSERT_TRUE(test::wait_for([&] { return tab->browser_status()->text() == failed; }, 30s))
        << tab->browser_status()->text().toStdString();
    EXPECT_EQ(tab->browser_status()->palette().color(QPalette::WindowText).name(),
              QStringLiteral("#ff0000"));
    EXPECT_EQ(tab->browser().state(), embedded ? website::ZandrelBrowser::State::rich_text
                                               : website::ZandrelBrowser::State::plain_text);
    auto* view = qobject_cast<QTextBrowser*>(tab->active_view());
    ASSERT_NE(view, nullptr);
    if (embedded) {
        EXPECT_TRUE(view->toPlainText().contains(QStringLiteral("❌ Connection failed")));
        EXPECT_EQ(tab->browser_frame()
                      ->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)
                      .size(),
                  1);
    }
    if (const QString dir = qEnvironmentVariable("ZANDREL_SCREENSHOT_DIR"); !dir.isEmpty())
        client.main_window()->grab().save(dir + QStringLiteral("/website_offline.png"));
    client.on_closing();
}

TEST(WebsiteInClient, ProgramStartNamesAMissingWebViewLibraryFirst) {
    test::Sandbox box;
    test::ProcessOptions o;
    o.args = {ZANDREL_CLIENT_PATH};
    o.working_dir = box.str();
    o.extra_env = {"QT_QPA_PLATFORM=offscreen", "ZANDREL_WEBSITE_URL=http://127.0.0.1:9/"};
    o.interrupt_when_output_has = "File server running";
    const test::ProcessResult r = test::run_process(o);
    // Where the tab's view is WebEngine, the notice says so rather than promise a fallback.
    const auto notice = website::web_view_notice(website::web_view_library_available(),
                                                 website::html_view_engine_available());
    if (notice)
        EXPECT_EQ(r.out.rfind(*notice, 0), 0u) << r.out;
    else
        EXPECT_EQ(r.out.find("Qt WebView not available"), std::string::npos) << r.out;
}
