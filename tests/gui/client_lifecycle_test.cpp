// A whole client in this process: the start-up steps that touch files, and the shutdown.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <stdexcept>

#include "app/file_explorer_client.h"
#include "base/app_log.h"
#include "downloads/download_engine.h"
#include "downloads/view/downloads_view.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "fixtures/scripted_peer.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

using namespace zandrel;

namespace {

ClientOptions options_for(const test::Sandbox& box, CommandLine cli = {}) {
    ClientOptions o;
    o.command_line = std::move(cli);
    o.working_dir = box.str();
    o.desktop = std::make_shared<test::FakeDesktop>();
    o.exit_process_on_close = false;
    return o;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// What the log holds so far; the log stays open.
std::string log_so_far(const test::Sandbox& box) {
    log::flush();
    return test::read_file(box / "p2p_client.log");
}

}  // namespace

TEST(ClientLifecycle, StartUpCreatesTheDownloadFolderAndShutdownSavesTheSettings) {
    test::Sandbox box;
    box.write("client_settings.ini",
              "[Client]\nnickname = Admin\nsecurity_key = 0123456789abcdef0123456789abcdef\n"
              "download_folder = dl/nested\n");
    FileExplorerClient client(options_for(box, {"localhost", 8888, 45555}));
    EXPECT_TRUE(std::filesystem::is_directory(box / "dl" / "nested"));
    // The window keeps the loaded name; the field already holds the default one.
    EXPECT_EQ(client.main_window()->windowTitle().toStdString(),
              "|Zandrel| P2P File Sharing - Admin");
    EXPECT_NE(client.state().nickname, "Admin");
    EXPECT_GE(client.main_window()->minimumWidth(), 800);

    client.on_closing();
    const auto saved = box.read("client_settings.ini");
    EXPECT_NE(saved.find("security_key = 0123456789abcdef0123456789abcdef\n"), std::string::npos);
    // Without a UPnP gateway here, start-up moved the port to a free random one.
    EXPECT_NE(saved.find("client_port = " + std::to_string(client.state().client_port) + "\n"),
              std::string::npos);
    EXPECT_NE(saved.find("nickname = " + client.state().nickname + "\n"), std::string::npos);
    EXPECT_NE(saved.find("download_folder = dl/nested\n"), std::string::npos);
}

TEST(ClientLifecycle, ASettingsFileThatCannotBeReadWholeIsKeptAndItsKeyCarried) {
    using namespace std::string_literals;
    const std::string key_line = "security_key = 0123456789abcdef0123456789abcdef\n";
    struct Case {
        const char* what;
        std::string file;
    };
    const Case cases[] = {
        {"duplicate key", "[Client]\nnickname = Ann\nnickname = Bob\n" + key_line},
        {"truncated", "[Client]\n" + key_line + "nickname = Ann\nshared_fold"},
        {"binary", "[Client]\nnickname = Ann\n\x00\xff\xfe\x01\x89PNG\n"s + key_line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::Sandbox box;
        log::configure((box / "p2p_client.log").string());
        box.write("client_settings.ini", c.file);
        {
            // Start-up's own save, after the port fallback, is the first one here.
            FileExplorerClient client(options_for(box));
            EXPECT_NE(client.main_window()->status_text().indexOf(
                          QStringLiteral("; kept it as client_settings.ini.unreadable-")),
                      -1)
                << client.main_window()->status_text().toStdString();
            client.on_closing();
        }
        log::close_file();
        std::vector<std::filesystem::path> copies;
        for (const auto& e : std::filesystem::directory_iterator(box.path()))
            if (e.path().filename().string().starts_with("client_settings.ini.unreadable-"))
                copies.push_back(e.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(box.read(copies[0].filename().string()) == c.file);
        EXPECT_NE(box.read("client_settings.ini").find(key_line), std::string::npos);
        const std::string logged = box.read("p2p_client.log");
        const std::string warning =
            "WARNING - Settings file could not be read whole; kept it as " + copies[0].string();
        EXPECT_NE(logged.find(warning), std::string::npos) << logged;
        EXPECT_EQ(logged.find(warning), logged.rfind(warning));
    }
}

// The views bring their own trees; the window layout the user left still reaches them.
TEST(ClientLifecycle, TheDownloadsAndUploadsTreesKeepTheirColumnWidthsAcrossStarts) {
    test::Sandbox box;
    const auto tree = [](FileExplorerClient& client, const char* name) {
        return client.main_window()->findChild<QTreeView*>(QString::fromUtf8(name));
    };
    {
        FileExplorerClient client(options_for(box));
        tree(client, "downloads_tree")->setColumnWidth(1, 222);
        tree(client, "uploads_tree")->setColumnWidth(0, 111);
        client.on_closing();
    }
    FileExplorerClient again(options_for(box));
    EXPECT_EQ(tree(again, "downloads_tree")->columnWidth(1), 222);
    EXPECT_EQ(tree(again, "uploads_tree")->columnWidth(0), 111);
    again.on_closing();
}

// A file the client rewrites cannot be saved while a folder holds the name of its temporary
// file: so a full disk or a read-only data folder looks to the client, also for root.
TEST(ClientLifecycle, CommandsWhoseSaveFailsLeaveTheClientRunning) {
    test::Sandbox box;
    log::configure((box / "p2p_client.log").string());
    FileExplorerClient client(options_for(box));
    auto& desktop = static_cast<test::FakeDesktop&>(client.desktop());
    MainWindow& w = *client.main_window();
    std::filesystem::create_directories(box / "shared" / "one");
    std::filesystem::create_directories(box / "shared" / "two");

    downloads::ResultSelection selection;
    selection.selected = true;
    selection.record = SearchResult{};
    // Nobody listens there: the transfers themselves fail, which is not what is tested.
    selection.record->host = "127.0.0.1";
    selection.record->port = 1;
    auto download = [&](const std::string& name) {
        selection.record->type = "file";
        selection.record->path = "/far/" + name;
        desktop.chooser_answers.push_back((box / "downloads" / name).string());
        client.download_engine().download_selected_file(selection);
    };
    // Two rows in the Downloads list for the two Remove commands below.
    download("b.txt");
    download("c.txt");
    constexpr auto Remove = downloads::DownloadsView::Command::remove;
    auto select_download_row = [&] {
        downloads::DownloadsView& view = *client.downloads_view();
        if (view.row_count() > 0) view.select_row(0);
    };
    auto press_save_in_settings = [&] {
        client.show_settings();
        // The dialog is a window of its own and a child of the main window.
        for (auto* dialog : w.findChildren<ui::SettingsDialog*>())
            if (dialog->isVisible()) return dialog->save_btn()->click();
    };

    struct Case {
        std::string command;
        std::string blocked;  // the file whose save fails
        std::function<void()> run;
        std::string logged;  // the one line that says so
    };
    const std::vector<Case> cases = {
        {"Add Folder", "client_settings.ini",
         [&] {
             desktop.chooser_answers.push_back((box / "shared" / "one").string());
             test::part<QPushButton>(w, "add_folder_button").click();
         },
         "Error in add_shared_folder: "},
        {"Remove Folder", "client_settings.ini",
         [&] {
             QListView& list = test::part<QListView>(w, "shared_folders_list");
             list.setCurrentIndex(list.model()->index(0, 0));
             test::part<QAction>(w, "remove_folder_action").trigger();
         },
         "Error in remove_shared_folder: "},
        {"Set nickname", "client_settings.ini",
         [&] {
             w.set_nickname_text(QStringLiteral("carol"));
             Q_EMIT w.set_nickname();
         },
         "Error in set_nickname: "},
        {"Settings Save", "client_settings.ini", press_save_in_settings,
         "Error in save_settings_and_close: "},
        {"Download File", "client_settings.ini", [&] { download("a.txt"); },
         "Error downloading file: "},
        {"Download Folder", "client_settings.ini",
         [&] {
             selection.record->type = "folder";
             selection.record->path = "/far/album";
             desktop.chooser_answers.push_back((box / "downloads").string());
             client.download_engine().download_selected_folder(selection);
         },
         "Error downloading folder: "},
        {"Remove from List, queue", "downloads_queue.json",
         [&] {
             select_download_row();
             client.downloads_view()->action(Remove)->trigger();
         },
         "Error saving download queue: "},
        {"Remove from List, history", "download_history.json",
         [&] {
             select_download_row();
             client.downloads_view()->action(Remove)->trigger();
         },
         "Error saving download history: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Transfers started by earlier cases have ended and saved what they save.
        ASSERT_TRUE(
            test::wait_for([&] { return client.download_engine().running_transfers() == 0; }));
        const auto blocker = box / (c.blocked + ".tmp");
        std::filesystem::create_directory(blocker);
        const std::size_t before = count_of(log_so_far(box), c.logged);
        c.run();
        EXPECT_EQ(count_of(log_so_far(box), c.logged), before + 1);
        std::filesystem::remove(blocker);
    }
    // The client still runs: its loop serves timers, and the next command saves again.
    bool ticked = false;
    QTimer::singleShot(0, &client, [&] { ticked = true; });
    EXPECT_TRUE(test::wait_for([&] { return ticked; }));
    desktop.chooser_answers.push_back((box / "shared" / "two").string());
    test::part<QPushButton>(w, "add_folder_button").click();
    EXPECT_NE(box.read("client_settings.ini").find("two"), std::string::npos);
    EXPECT_EQ(count_of(log_so_far(box), "Error in the "), 0u);
    log::close_file();
}

// The last net: a failure that no operation caught is logged and the event loop goes on.
TEST(ClientLifecycle, AnUncaughtFailureReachingTheEventLoopIsLoggedOnce) {
    test::Sandbox box;
    log::configure((box / "p2p_client.log").string());
    QObject context;
    bool after = false;
    QTimer::singleShot(0, &context, [] { throw std::runtime_error("a fault nobody caught"); });
    QTimer::singleShot(10, &context, [&] { after = true; });
    EXPECT_TRUE(test::wait_for([&] { return after; }));
    const std::string logged = log_so_far(box);
    EXPECT_EQ(count_of(logged, "a fault nobody caught"), 1u);
    EXPECT_NE(logged.find(" - ERROR - Error in the "), std::string::npos) << logged;
    log::close_file();
}

// With a tray, closing the window while a download runs asks once, and the answer is kept in
// the settings file for the next start; the window hides and the client goes on.
TEST(ClientLifecycle, TrayKeepsTheClientRunningWhileADownloadRunsAndRemembersTheAnswer) {
    test::Sandbox box;
    // A peer that takes its time over the file: two seconds.
    const std::string content(10 * 1024, 'z');
    test::ScriptedReply slow;
    slow.pieces.push_back(
        test::framed_reply("{\"type\": \"file\", \"size\": " + std::to_string(content.size()) +
                           ", \"name\": \"slow.bin\"}"));
    for (std::size_t i = 0; i < 10; ++i) slow.pieces.push_back(content.substr(i * 1024, 1024));
    slow.pause_between = std::chrono::milliseconds(200);
    test::ScriptedPeer peer(slow);

    auto options = options_for(box);
    options.tray_available = true;
    auto desktop = std::static_pointer_cast<test::FakeDesktop>(options.desktop);
    desktop->yes_no_answers.push_back(true);
    FileExplorerClient client(std::move(options));
    const std::string target = (box / "slow.bin").string();
    client.download_engine().start_transfer(
        {false, "127.0.0.1", peer.port(), "/shared/slow.bin", target, "slow.bin", "slow.bin_1"});
    ASSERT_TRUE(test::wait_for([&] { return client.download_engine().running_transfers() > 0; }));

    client.main_window()->close();
    ASSERT_EQ(desktop->calls_of("yes_no").size(), 1u);
    EXPECT_FALSE(client.main_window()->isVisible());
    EXPECT_NE(box.read("client_settings.ini").find("keep_running_in_tray = yes\n"),
              std::string::npos);
    // Still running: the download completes behind the hidden window.
    ASSERT_TRUE(test::wait_for([&] { return test::read_file(target) == content; },
                               std::chrono::seconds(20)));
    client.show_window();
    EXPECT_TRUE(client.main_window()->isVisible());
    client.on_closing();
}
