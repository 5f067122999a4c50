// The search as the main window runs it: the Search button and Return in the entry, and the
// Filter entry's key releases over rows the results view inserted.
#include "app/file_explorer_client.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "search/view/results_view.h"
#include "ui/main_window.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace zandrel;

namespace {

// The desktop is shared, so a test keeps its own pointer and can read the recorded calls. Closing
// is set not to end the process.
ClientOptions options_for(const test::Sandbox& box, std::shared_ptr<test::FakeDesktop> desktop) {
    ClientOptions o;
    o.working_dir = box.str();
    o.desktop = std::move(desktop);
    o.exit_process_on_close = false;
    return o;
}

// Builds a row as the results view takes it, with the nickname and relative path given both in the
// row and in its file data.
search::SearchRow row(const std::string& name, const std::string& nickname) {
    search::SearchRow r;
    r.icon = "\U0001F4C4";
    r.display_name = name;
    r.display_type = "File";
    r.peer_nickname = nickname;
    r.relative_path = "dir/" + name;
    r.file_data.path = "/s/dir/" + name;
    r.file_data.relative_path = r.relative_path;
    r.file_data.nickname = nickname;
    return r;
}

}  // namespace

// The two warnings show the order of the checks: an empty term is refused first, and "music" gets
// past that to the missing connection.
TEST(SearchInMainWindow, SearchButtonAndReturnRunTheSearch) {
    test::Sandbox box;
    auto desktop = std::make_shared<test::FakeDesktop>();
    FileExplorerClient client(options_for(box, desktop));
    MainWindow& w = *client.main_window();

    w.search_btn()->click();
    w.search_entry()->setText(QStringLiteral("music"));
    QTest::keyClick(w.search_entry(), Qt::Key_Return);
    const auto warnings = desktop->calls_of("warning");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].text, "Please enter a search term");
    // Not registered with a server: nothing is sent.
    EXPECT_EQ(warnings[1].text, "Not connected to server");
    client.on_closing();
}

TEST(SearchInMainWindow, FilterKeyReleasesAndClearButton) {
    test::Sandbox box;
    auto desktop = std::make_shared<test::FakeDesktop>();
    FileExplorerClient client(options_for(box, desktop));
    MainWindow& w = *client.main_window();
    search::ResultsView& view = *client.results_view();
    view.add_search_result_item(1, row("alpha.txt", "ann"));
    view.add_search_result_item(2, row("beta.txt", "bob"));
    QTreeWidget& tree = *w.results_tree();

    // Filters three times, after B, BO and BOB. Case is ignored, so the nickname "bob" keeps the
    // second row.
    QTest::keyClicks(w.filter_entry(), QStringLiteral("BOB"));
    EXPECT_TRUE(tree.topLevelItem(0)->isHidden());
    EXPECT_FALSE(tree.topLevelItem(1)->isHidden());
    // A row inserted after the last key release shows until the next one.
    view.add_search_result_item(3, row("gamma.txt", "cy"));
    EXPECT_FALSE(tree.topLevelItem(2)->isHidden());
    // Left changes no text, but its release runs the filter again, and "gamma.txt" from "cy" holds
    // no "bob".
    QTest::keyClick(w.filter_entry(), Qt::Key_Left);
    EXPECT_TRUE(tree.topLevelItem(2)->isHidden());

    tree.topLevelItem(1)->setSelected(true);
    // Emits the operation as the menu would. The client passes it on, and the relative path is
    // copied, not the full "/s/dir/beta.txt".
    Q_EMIT w.copy_path();
    ASSERT_EQ(desktop->calls_of("clipboard").size(), 1u);
    EXPECT_EQ(desktop->calls_of("clipboard")[0].text, "dir/beta.txt");
    EXPECT_EQ(w.status_text(), QStringLiteral("Path copied to clipboard"));

    // Clearing removes the rows and empties the filter text too, so an old filter cannot hide the
    // next results.
    w.clear_btn()->click();
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    EXPECT_TRUE(w.filter_entry()->text().isEmpty());
    client.on_closing();
}
