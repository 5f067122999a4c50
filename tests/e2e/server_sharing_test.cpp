// Shared folders with a real hub: adding, removing, scanning and the announcements they cause.
#include <gtest/gtest.h>

#include "fixtures/fake_desktop.h"
#include "fixtures/hub_process.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "server/server_connection.h"
#include "sharing/share_scanner.h"

using namespace zandrel;
using namespace std::chrono_literals;

namespace {

// Joins a connection and a scanner over one shared state. The scanner reaches the connection only
// through two callbacks: one asks whether it is connected, the other announces the folder list.
struct SharingClient {
    ClientState state;
    test::FakeDesktop desktop;
    int saves = 0;
    std::vector<QString> statuses;
    int list_refills = 0;
    // Members are destroyed in reverse order, so the scanner goes before the connection its
    // callbacks use, and both go before the state and desktop they were built with.
    server::ServerConnection connection;
    sharing::ShareScanner scanner;

    // The entry text lambdas keep a reference to the hub, so the hub must outlive the client. Each
    // test declares it first.
    explicit SharingClient(const test::HubProcess& hub)
        : connection(state, desktop, {}),
          scanner(state, desktop,
                  {[this] { return connection.connected_to_server(); },
                   [this] { connection.update_server_shared_folders(); }},
                  [this] { ++saves; }) {
        state.peer_id = "f01d0001";
        state.nickname = "sharer";
        state.security_key = hub.key();
        state.client_port = 40123;
        connection.set_entry_texts({[&hub] { return hub.host(); },
                                    [&hub] { return std::to_string(hub.port()); },
                                    [this] { return state.nickname; }});
        // Both senders feed one list in order of arrival. With the scanner as context object, Qt
        // runs the lambda on the thread the scanner lives in, even when a signal is emitted on
        // another.
        auto record = [this](const QString& s) { statuses.push_back(s); };
        QObject::connect(&scanner, &sharing::ShareScanner::status_changed, &scanner, record);
        QObject::connect(&connection, &server::ServerConnection::status_changed, &scanner, record);
        QObject::connect(&scanner, &sharing::ShareScanner::shared_folders_changed, &scanner,
                         [this] { ++list_refills; });
        scanner.start_folder_scanner();
    }
    ~SharingClient() {
        // Stop first, then join, while the members that the callbacks touch still exist.
        scanner.stop_folder_scanner();
        scanner.join();
    }
    // Searches the whole history for an exact match, so a status still counts after later ones
    // have followed it.
    bool saw(const QString& s) const {
        return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
    }
    std::vector<std::string> folders() const { return *state.shared_folders.snapshot(); }
};

}  // namespace

TEST(SharedFolders, AddedWhileConnectedIsAnnouncedTwiceAndScanned) {
    test::HubProcess hub;
    test::Sandbox box;
    box.write("Music/y.mp3", "12345");
    box.write("Music/A/x.mp3", "0123456789");
    const std::string music = (box / "Music").string();
    SharingClient client(hub);
    // The comma expression registers first and then tests the result, without waiting. The extra
    // parentheses make it a single macro argument.
    ASSERT_TRUE(
        (client.connection.register_with_server(), client.connection.connected_to_server()));

    client.desktop.chooser_answers.push_back(music);
    client.scanner.add_shared_folder();
    EXPECT_EQ(client.desktop.calls_of("directory").at(0).title, "Select Folder to Share");
    EXPECT_EQ(client.folders(), std::vector<std::string>{music});
    EXPECT_EQ(client.saves, 1);
    EXPECT_EQ(client.list_refills, 1);
    // Checked without a wait, so this status must be recorded by the time the add returns. The
    // scan's end is waited for.
    EXPECT_TRUE(client.saw(QStringLiteral("Queued for scanning: Music")));
    ASSERT_TRUE(
        test::wait_for([&] { return client.saw(QStringLiteral("Finished scanning: Music")); }));
    EXPECT_TRUE(client.saw(QStringLiteral("Scanning: Music...")));
    EXPECT_TRUE(client.saw(QStringLiteral("Shared 1 folders with server")));
    // The count covers the hub's whole log: registering must add no such line, the add accounts
    // for two, and the removal below makes three.
    ASSERT_TRUE(
        test::wait_for([&] { return hub.lines_with("Received update_folders").size() == 2; }));
    const auto inventory = client.scanner.inventory(music);
    ASSERT_TRUE(inventory);
    // There are only two files, so the inventory holds more than files.
    EXPECT_EQ(inventory->size(), 4u);

    // The same folder again: nothing happens, nothing is shown.
    const auto shown = client.statuses.size();
    client.desktop.chooser_answers.push_back(music);
    // This call takes the one queued answer, the duplicate path, which leaves none for the next
    // call.
    client.scanner.add_shared_folder();
    client.scanner.add_shared_folder();  // cancelled
    EXPECT_EQ(client.folders().size(), 1u);
    EXPECT_EQ(client.statuses.size(), shown);
    EXPECT_EQ(client.saves, 1);

    // Removing announces the shorter list and forgets the inventory.
    client.scanner.remove_shared_folder(std::nullopt);
    // Without a selected index the list stays as it was.
    EXPECT_EQ(client.folders().size(), 1u);
    client.scanner.remove_shared_folder(0);
    EXPECT_TRUE(client.folders().empty());
    // One save for the add and one for this removal: the duplicate, the cancelled dialog and the
    // missing index saved nothing.
    EXPECT_EQ(client.saves, 2);
    EXPECT_TRUE(
        test::wait_for([&] { return hub.lines_with("Received update_folders").size() == 3; }));
    // A folder no longer shared has no inventory at all, unlike a scanned folder with nothing in
    // it, whose inventory is present but empty.
    EXPECT_FALSE(client.scanner.inventory(music));
    client.connection.disconnect_from_server();
}

TEST(SharedFolders, DisconnectedAddScansButSendsNothing) {
    test::HubProcess hub;
    test::Sandbox box;
    SharingClient client(hub);
    // The path is never created, so the scan must still finish when the folder is missing.
    const std::string gone = (box / "Gone").string();
    client.desktop.chooser_answers.push_back(gone);
    client.scanner.add_shared_folder();
    ASSERT_TRUE(
        test::wait_for([&] { return client.saw(QStringLiteral("Finished scanning: Gone")); }));
    const auto inventory = client.scanner.inventory(gone);
    ASSERT_TRUE(inventory);
    EXPECT_TRUE(inventory->empty());
    EXPECT_TRUE(hub.lines_with("Received").empty());

    // The folder is shared from the next registration on.
    client.connection.register_with_server();
    ASSERT_TRUE(client.connection.connected_to_server());
    client.connection.disconnect_from_server();
}

TEST(SharedFolders, OpenInTheFileManager) {
    test::HubProcess hub;
    test::Sandbox box;
    SharingClient client(hub);
    std::filesystem::create_directories(box / "Here");
    // Fills the list directly, with no dialog or scan: index 0 exists on disk, index 1 does not.
    client.state.shared_folders.replace({(box / "Here").string(), (box / "Gone").string()});
    client.scanner.open_shared_folder(std::nullopt);
    client.scanner.open_shared_folder(1);  // no longer exists: nothing happens
    // Covers every kind of desktop call, so a missing folder must not raise an error box either.
    EXPECT_TRUE(client.desktop.calls().empty());
    client.scanner.open_shared_folder(0);
    ASSERT_EQ(client.desktop.calls_of("open_path").size(), 1u);
    EXPECT_EQ(client.desktop.calls_of("open_path")[0].text, (box / "Here").string());
    client.desktop.open_path_result = false;
    client.scanner.open_shared_folder(0);
    ASSERT_EQ(client.desktop.calls_of("error").size(), 1u);
    EXPECT_EQ(client.desktop.calls_of("error")[0].title, "Error");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(client.desktop.calls_of("error")[0].text.rfind("Could not open folder: ", 0), 0u);
}
