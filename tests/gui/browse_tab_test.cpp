// A whole client's Browse tabs for a peer built to the base protocol and for a member whose
// address nobody knows: their plain texts, Refresh once the list names the member, and the
// tab's close button.
#include "people/view/browse_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "app/file_explorer_client.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "fixtures/scripted_peer.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "people/view/browse_tabs.h"
#include "ui/main_window.h"

using namespace zandrel;

namespace {

QTabWidget& notebook_of(FileExplorerClient& client) {
    return test::part<QTabWidget>(*client.main_window(), "notebook");
}

std::string status_of(people::BrowseTab& tab) { return tab.status_text().toStdString(); }

}  // namespace

TEST(BrowseTab, APeerThatDoesNotBrowseAndAnUnknownAddressAreSaidPlainly) {
    test::Sandbox box;
    test::ScriptedPeer base_peer({{R"({"error": "Unknown command"})"}});
    ClientOptions o;
    o.working_dir = box.str();
    o.desktop = std::make_shared<test::FakeDesktop>();
    o.exit_process_on_close = false;
    FileExplorerClient client(std::move(o));

    client.browse_user("carol", downloads::PeerAddresses{"127.0.0.1", base_peer.port(), "", 0});
    people::BrowseTab* carol = client.browse_tabs()->tab("carol");
    ASSERT_NE(carol, nullptr);
    EXPECT_TRUE(test::wait_for([&] {
        return status_of(*carol) == "carol's client does not offer browsing";
    })) << status_of(*carol);

    // No search result and no address in the user list (a hub built to the base protocol).
    client.browse_user("dave");
    people::BrowseTab* dave = client.browse_tabs()->tab("dave");
    ASSERT_NE(dave, nullptr);
    EXPECT_EQ(status_of(*dave), "dave's address is not known");
    // Once the list names it, Refresh reaches it.
    client.browse_tabs()->set_member_addresses({{"dave", {"127.0.0.1", base_peer.port(), "", 0}}});
    test::part<QPushButton>(*dave, "browse_refresh").click();
    EXPECT_TRUE(test::wait_for(
        [&] { return status_of(*dave) == "dave's client does not offer browsing"; }));

    // The close button closes a tab too.
    QTabWidget& notebook = notebook_of(client);
    auto* close = notebook.tabBar()->tabButton(notebook.indexOf(carol), QTabBar::RightSide);
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(client.browse_tabs()->tab("carol"), nullptr);
    EXPECT_EQ(notebook.indexOf(carol), -1);
    client.on_closing();
}
