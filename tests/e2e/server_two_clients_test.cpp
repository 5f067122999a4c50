// Two whole clients and a hub on one machine: they register on their own 2 s after start,
// see each other, change names and keep their folders announced.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QListView>
#include <QPushButton>
#include <vector>

#include "app/file_explorer_client.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hub_process.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "server/server_connection.h"
#include "sharing/share_scanner.h"
#include "ui/main_window.h"

using namespace zandrel;
using namespace std::chrono_literals;

namespace {

// Keeps one client together with its sandbox and desktop and records the user lists it receives.
// The signal handler captures this, so an instance has to stay where it was built.
struct WholeClient {
    test::Sandbox box;
    std::shared_ptr<test::FakeDesktop> desktop = std::make_shared<test::FakeDesktop>();
    std::unique_ptr<FileExplorerClient> client;
    std::vector<std::vector<server::UserRow>> rows;

    WholeClient(const test::HubProcess& hub, const std::string& nickname) {
        // The client learns the hub's port and key from this file, so it is written before the
        // client is built on the same folder.
        box.write("client_settings.ini",
                  fmt::format("[Client]\nserver_host = 127.0.0.1\nserver_port = {}\nnickname = {}\n"
                              "security_key = {}\n",
                              hub.port(), nickname, hub.key()));
        ClientOptions o;
        o.working_dir = box.str();
        o.desktop = desktop;
        o.exit_process_on_close = false;
        o.registration_delay = std::chrono::milliseconds(200);
        client = std::make_unique<FileExplorerClient>(std::move(o));
        // With the client as context object, the handler runs in the client's thread and the
        // connection ends with the client. Each signal appends a full list.
        QObject::connect(&client->server_connection(), &server::ServerConnection::users_changed,
                         client.get(),
                         [this](const std::vector<server::UserRow>& r) { rows.push_back(r); });
    }
    // The body runs before any member is destroyed, so the client closes while its folder, desktop
    // and rows still exist.
    ~WholeClient() { client->on_closing(); }
    MainWindow& window() { return *client->main_window(); }
    // Returns the texts of the newest list only, or nothing before the first signal, which lets a
    // wait poll it from the start.
    std::vector<std::string> users() const {
        std::vector<std::string> out;
        if (!rows.empty())
            for (const auto& r : rows.back()) out.push_back(r.text);
        return out;
    }
};

}  // namespace

TEST(TwoClients, SeeEachOtherChangeNamesAndShareFolders) {
    test::HubProcess hub;
    WholeClient a(hub, "anna"), b(hub, "ben");
    // Registration runs by itself from the start-up timer.
    ASSERT_TRUE(test::wait_for(
        [&] {
            return a.client->server_connection().connected_to_server() &&
                   b.client->server_connection().connected_to_server();
        },
        10s));
    EXPECT_EQ(test::part<QPushButton>(a.window(), "connect_button").text(),
              QStringLiteral("Disconnect"));
    // The whole vector is compared, so order counts as well: a client's own row comes first with
    // its mark, and a leftover row would not match.
    ASSERT_TRUE(test::wait_for([&] {
        return a.users() == std::vector<std::string>{"anna (You)", "ben"};
    }));
    EXPECT_TRUE(test::wait_for([&] {
        return b.users() == std::vector<std::string>{"ben (You)", "anna"};
    }));
    EXPECT_TRUE(test::wait_for(
        [&] { return a.window().status_text() == QStringLiteral("Connected - 2 users online"); }));

    // A new name through the toolbar: the server confirms, the title and the others follow.
    a.window().set_nickname_text(QStringLiteral("annika"));
    Q_EMIT a.window().set_nickname();
    ASSERT_TRUE(test::wait_for([&] {
        return a.window().windowTitle() == QStringLiteral("|Zandrel| P2P File Sharing - annika");
    }));
    EXPECT_EQ(a.client->state().nickname, "annika");
    // The line break belongs to the match: without it a longer name such as annika2 would pass
    // too.
    EXPECT_NE(a.box.read("client_settings.ini").find("nickname = annika\n"), std::string::npos);
    EXPECT_TRUE(test::wait_for([&] {
        return b.users() == std::vector<std::string>{"ben (You)", "annika"};
    }));

    // A folder added from the window is listed, saved, scanned and announced twice.
    a.box.write("Share/song.mp3", "la la");
    const std::string share = (a.box / "Share").string();
    // The fake desktop answers the folder dialog from this queue, so the answer goes in before the
    // click.
    a.desktop->chooser_answers.push_back(share);
    // The scanner's own texts: the status line is shared with the users list's.
    std::vector<QString> scanner_statuses;
    QObject::connect(&a.client->share_scanner(), &sharing::ShareScanner::status_changed,
                     &a.client->share_scanner(),
                     [&](const QString& text) { scanner_statuses.push_back(text); });
    test::part<QPushButton>(a.window(), "add_folder_button").click();
    const QAbstractItemModel& folders =
        *test::part<QListView>(a.window(), "shared_folders_list").model();
    // The row is expected without a wait, so the click has to list the folder before it returns.
    ASSERT_EQ(folders.rowCount(), 1);
    EXPECT_EQ(folders.index(0, 0).data().toString().toStdString(), share);
    // Only lines with this client's peer id count, so b's announcements don't disturb the exact
    // total of two.
    EXPECT_TRUE(test::wait_for([&] {
        return hub.lines_with("Received update_folders from " + a.client->state().peer_id).size() ==
               2;
    }));
    EXPECT_TRUE(test::wait_for([&] {
        return !scanner_statuses.empty() &&
               scanner_statuses.back() == QStringLiteral("Finished scanning: Share");
    }));

    // The Connect button disconnects; the other side sees the leave.
    test::part<QPushButton>(a.window(), "connect_button").click();
    // The window that disconnects has to change at once; b learns of it through the hub, so its
    // list is polled below.
    EXPECT_EQ(a.window().status_text(), QStringLiteral("Disconnected from server"));
    EXPECT_EQ(test::part<QPushButton>(a.window(), "connect_button").text(),
              QStringLiteral("Connect"));
    EXPECT_TRUE(test::wait_for([&] { return b.users() == std::vector<std::string>{"ben (You)"}; }));

    a.window().grab().save(QString::fromStdString((a.box / "window.png").string()));
    // An unset variable gives null and skips the second copy; the one in the sandbox is written
    // either way.
    if (const char* keep = std::getenv("ZANDREL_KEEP_SCREENSHOT"))
        a.window().grab().save(QString::fromUtf8(keep));
}
