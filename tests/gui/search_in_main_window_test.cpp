// The search as the main window runs it: the Search button and Return in the entry, and the
// Filter entry's key releases over rows the results view inserted.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/file_explorer_client.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "fixtures/window_parts.h"
#include "search/view/results_view.h"
#include "ui/main_window.h"

using namespace zandrel;

namespace {

ClientOptions options_for(const test::Sandbox& box, std::shared_ptr<test::FakeDesktop> desktop) {
    ClientOptions o;
    o.working_dir = box.str();
    // The test keeps its own shared pointer to the desktop, so it can still read the recorded
    // calls after the client has taken this one.
    o.desktop = std::move(desktop);
    // on_closing runs at the end of both tests, and the test process has to live on after it.
    o.exit_process_on_close = false;
    return o;
}

search::SearchRow row(const std::string& name, const std::string& nickname) {
    search::SearchRow r;
    r.icon = "\U0001F4C4";
    r.display_name = name;
    r.display_type = "File";
    r.peer_nickname = nickname;
    // The relative path "dir/alpha.txt" and the full path "/s/dir/alpha.txt" differ, so the copy
    // test can tell which one reaches the clipboard.
    r.relative_path = "dir/" + name;
    r.file_data.path = "/s/dir/" + name;
    r.file_data.relative_path = r.relative_path;
    r.file_data.nickname = nickname;
    return r;
}

}  // namespace

TEST(SearchInMainWindow, SearchButtonAndReturnRunTheSearch) {
    test::Sandbox box;
    auto desktop = std::make_shared<test::FakeDesktop>();
    FileExplorerClient client(options_for(box, desktop));
    MainWindow& w = *client.main_window();

    // The entry is still empty, so this click gives the first warning; the search for "music" gets
    // past that check and stops at the second.
    test::part<QPushButton>(w, "search_button").click();
    QLineEdit& entry = test::part<QLineEdit>(w, "search_entry");
    entry.setText(QStringLiteral("music"));
    QTest::keyClick(&entry, Qt::Key_Return);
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
    const auto names = [&] {
        return test::shown_column(view, search::ResultRowsModel::name_column);
    };
    QLineEdit& filter = test::part<QLineEdit>(w, "filter_entry");

    // Types three letters, each with its own key release. Neither file name contains "bob", so the
    // match is on the nickname, without regard to letter case.
    QTest::keyClicks(&filter, QStringLiteral("BOB"));
    EXPECT_EQ(names(), std::vector<std::string>{"beta.txt"});
    // A row inserted after the last key release shows until the next one.
    view.add_search_result_item(3, row("gamma.txt", "cy"));
    EXPECT_EQ(names(), (std::vector<std::string>{"beta.txt", "gamma.txt"}));
    // The Left key does not change the text, so the filter runs again because of the release
    // itself.
    QTest::keyClick(&filter, Qt::Key_Left);
    EXPECT_EQ(names(), std::vector<std::string>{"beta.txt"});

    // Row 0 counts among the shown rows, so it is beta.txt and not alpha.txt, which was inserted
    // first but is filtered out.
    test::select_shown_row(view, 0);
    test::part<QAction>(w, "copy_path_action").trigger();
    ASSERT_EQ(desktop->calls_of("clipboard").size(), 1u);
    EXPECT_EQ(desktop->calls_of("clipboard")[0].text, "dir/beta.txt");
    EXPECT_EQ(w.status_text(), QStringLiteral("Path copied to clipboard"));

    test::part<QPushButton>(w, "clear_results_button").click();
    EXPECT_EQ(view.shown_rows().rowCount(), 0);
    EXPECT_TRUE(filter.text().isEmpty());
    client.on_closing();
}
