// Two whole clients and the real hub: the sharer announces a port that nothing answers on,
// so the hub marks it unreachable; the reachable downloader asks it through the hub to connect,
// and files and folders arrive byte-exact over the connection the sharer opens, a paused one
// resumed the same way. When the downloader cannot be reached either, its row says so.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "downloads/download_engine.h"
#include "downloads/download_records.h"
#include "downloads/peer_route.h"
#include "downloads/view/downloads_view.h"
#include "fixtures/hub_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/network_client.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"
#include "peer/peer_file_server.h"
#include "people/view/browse_tab.h"
#include "people/view/browse_tabs.h"
#include "server/server_connection.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using downloads::Json;

int closed_port() { return net::TcpListener::bind("127.0.0.1", 0).port(); }

test::HubProcess::Options hub_options() {
    test::HubProcess::Options options;
    options.peer_timeout = 1.0;
    // Every registration is checked anew; a resumed folder soon meets the rate of requests.
    options.extra_args = {"--reachability-interval", "0", "--connect-requests", "3",
                          "--connect-window",        "1"};
    return options;
}

// Registers again announcing a port where nothing listens, and waits for the hub's verdict.
bool make_unreachable(test::NetworkClient& who, int& announced) {
    announced = closed_port();
    who.client->state().client_port = announced;
    who.client->server_connection().register_with_server();
    return test::wait_for(
        [&] {
            const auto report = who.client->server_connection().reachability();
            return report && !report->reachable && report->port == announced;
        },
        20s);
}

class ReverseDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::wait_for([&] { return sharer.connected() && getter.connected(); }, 20s));
        ASSERT_TRUE(test::wait_for(
            [&] {
                const auto report = getter.client->server_connection().reachability();
                return report && report->reachable;
            },
            20s));
        ASSERT_TRUE(make_unreachable(sharer, sharer_port));
        // The hub pushes the getter the list that marks the sharer.
        ASSERT_TRUE(
            test::wait_for([&] { return getter.client->peer_route().unreachable("Sharer"); }, 20s));
    }

    SearchResult result(const fs::path& path, std::uint64_t size, const char* type) {
        SearchResult r;
        r.path = path.string();
        r.size = static_cast<std::int64_t>(size);
        r.type = type;
        r.host = "127.0.0.1";
        r.port = sharer_port;
        r.nickname = "Sharer";
        return r;
    }
    Json entry_of(std::size_t i = 0) {
        return Json::parse(test::read_file(getter.home.path() / "downloads_queue.json"))[i];
    }
    std::string row_status() {
        const auto rows = getter.client->download_engine().session_downloads();
        return rows.empty() ? std::string() : rows.front().row.status;
    }
    std::size_t hub_forwards() { return hub.lines_with("Asked Sharer (").size(); }

    test::ScopedEnv http_ports{"ZANDREL_HTTP_FIRST_PORT", "0"};
    test::ScopedEnv registration{"ZANDREL_REGISTRATION_DELAY_MS", "200"};
    bool on_loopback = (test::keep_clients_on_loopback(), true);
    test::HubProcess hub{hub_options()};
    test::Sandbox share, own_share, downloads_folder;
    // Ports of their own choosing, kept at start-up: a drawn one would be switched and
    // registered again a second later, in the middle of the test's own registrations.
    test::NetworkClient sharer{
        hub, "Sharer", share.str(), 0,
        fmt::format("upload_speed_limit = 2048\nclient_port = {}\n", closed_port())};
    test::NetworkClient getter{hub, "Getter", own_share.str(), 0,
                               fmt::format("client_port = {}\n", closed_port())};
    int sharer_port = 0;
};

TEST_F(ReverseDownloadTest, ABrowseOfTheSharerArrivesOverItsConnection) {
    share.write("album/one.bin", "12345");
    share.write("notes.txt", "abc");
    const std::size_t asked_before = hub_forwards();
    getter.client->browse_user("Sharer", downloads::PeerAddresses{"127.0.0.1", sharer_port, "", 0});
    people::BrowseTab* tab = getter.client->browse_tabs()->tab("Sharer");
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(test::wait_for(
        [&] { return tab->status_text() == QStringLiteral("2 folders, 2 files, 8.0 B"); }, 30s))
        << tab->status_text().toStdString();
    EXPECT_GT(hub_forwards(), asked_before);
}

TEST_F(ReverseDownloadTest, AFileAndAFolderArriveOverTheSharersConnection) {
    // The default wait: the sharer connects long before it passes.
    const std::string content = test::random_bytes(300'000, 51);
    const auto file = share.write("song.bin", content);
    std::vector<std::string> parts;
    for (int i = 0; i < 5; ++i) {
        parts.push_back(test::random_bytes(40'000 + static_cast<std::size_t>(i),
                                           60u + static_cast<unsigned>(i)));
        share.write(fmt::format("album/track{}.bin", i), parts.back());
    }

    const auto local = downloads_folder.path() / "song.bin";
    getter.desktop->chooser_answers.push_back(local.string());
    getter.client->download_engine().download_file(result(file, content.size(), "file"));
    ASSERT_TRUE(test::wait_for([&] { return entry_of()["status"] == "completed"; }, 30s))
        << entry_of().dump() << " / " << row_status();
    EXPECT_TRUE(test::read_file(local) == content);

    getter.desktop->chooser_answers.push_back(downloads_folder.str());
    getter.client->download_engine().initiate_folder_download(
        result(share.path() / "album", 200'010, "folder"));
    ASSERT_TRUE(test::wait_for([&] { return entry_of(1)["status"] == "completed"; }, 30s))
        << entry_of(1).dump() << " / " << row_status();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(
            test::read_file(downloads_folder.path() / "album" / fmt::format("track{}.bin", i)) ==
            parts[static_cast<std::size_t>(i)])
            << i;
    // Nothing answers at the port the sharer announced: each went through the hub.
    EXPECT_EQ(hub_forwards(), 2u);
}

TEST_F(ReverseDownloadTest, APausedDownloadResumesOverANewReverseConnection) {
    getter.client->peer_route().set_reverse_wait(10s);
    const std::string content = test::random_bytes(4'000'000, 52);
    const auto file = share.write("film.bin", content);
    const auto local = downloads_folder.path() / "film.bin";
    getter.desktop->chooser_answers.push_back(local.string());
    auto& engine = getter.client->download_engine();
    engine.download_file(result(file, content.size(), "file"));
    ASSERT_TRUE(test::wait_for(
        [&] {
            std::error_code ec;
            return fs::file_size(local, ec) > 1'000'000 && !ec;
        },
        30s))
        << row_status();
    const auto id = engine.session_downloads().front().id;
    engine.pause_download(id);
    ASSERT_TRUE(test::wait_for([&] { return row_status() == "Paused"; }, 10s)) << row_status();
    const auto kept = fs::file_size(local);
    ASSERT_LT(kept, content.size());

    ASSERT_TRUE(engine.run_download(id, "Resuming..."));
    ASSERT_TRUE(test::wait_for([&] { return entry_of()["status"] == "completed"; }, 30s))
        << entry_of().dump() << " / " << row_status();
    EXPECT_TRUE(test::read_file(local) == content);
    EXPECT_EQ(hub_forwards(), 2u);
}

TEST_F(ReverseDownloadTest, APauseEndsTheWaitForTheSharerAndResumeAsksAgain) {
    getter.client->peer_route().set_reverse_wait(120s);
    // The getter's file server is down while it asks: the sharer finds nothing listening at
    // the registered port, and nobody ever arrives.
    peer::PeerFileServer& file_server = getter.client->peer_file_server();
    const int serving = file_server.listening_port();
    file_server.stop();
    const std::string content = test::random_bytes(100'000, 53);
    const auto file = share.write("song.bin", content);
    const auto local = downloads_folder.path() / "song.bin";
    getter.desktop->chooser_answers.push_back(local.string());
    auto& engine = getter.client->download_engine();
    engine.download_file(result(file, content.size(), "file"));
    ASSERT_TRUE(test::wait_for([&] { return hub_forwards() == 1; }, 20s)) << row_status();
    EXPECT_EQ(row_status(), "Asking Sharer to connect...");

    const auto id = engine.session_downloads().front().id;
    engine.pause_download(id);
    ASSERT_TRUE(test::wait_for([&] { return row_status() == "Paused"; }, 20s)) << row_status();
    // The queue file is written after the row; a slow machine reads it in between.
    ASSERT_TRUE(test::wait_for([&] { return entry_of()["status"] == "paused"; }, 20s))
        << entry_of().dump();

    file_server.start();
    ASSERT_TRUE(test::wait_for([&] { return file_server.listening_port() == serving; }, 20s));
    ASSERT_TRUE(engine.run_download(id, "Resuming..."));
    ASSERT_TRUE(test::wait_for([&] { return entry_of()["status"] == "completed"; }, 30s))
        << entry_of().dump() << " / " << row_status();
    EXPECT_TRUE(test::read_file(local) == content);
    EXPECT_EQ(hub_forwards(), 2u);
}

TEST_F(ReverseDownloadTest, APausedFolderResumesEntryByEntryWithinTheHubsRate) {
    constexpr int files = 6;
    std::vector<std::string> parts;
    for (int i = 0; i < files; ++i) {
        parts.push_back(test::random_bytes(500'000, 70u + static_cast<unsigned>(i)));
        share.write(fmt::format("album/track{}.bin", i), parts.back());
    }
    getter.desktop->chooser_answers.push_back(downloads_folder.str());
    auto& engine = getter.client->download_engine();
    engine.initiate_folder_download(result(share.path() / "album", 3'000'000, "folder"));
    const auto album = downloads_folder.path() / "album";
    // Under way: the sharer sends the entries in no fixed order.
    ASSERT_TRUE(test::wait_for(
        [&] {
            for (int i = 0; i < files; ++i) {
                std::error_code ec;
                if (fs::file_size(album / fmt::format("track{}.bin", i), ec) > 0 && !ec)
                    return true;
            }
            return false;
        },
        30s))
        << row_status();
    const auto id = engine.session_downloads().front().id;
    engine.pause_download(id);
    ASSERT_TRUE(test::wait_for([&] { return row_status() == "Paused"; }, 10s)) << row_status();

    // Each entry on a connection of its own: more requests than the hub takes at once.
    ASSERT_TRUE(engine.run_download(id, "Resuming..."));
    ASSERT_TRUE(test::wait_for([&] { return entry_of()["status"] == "completed"; }, 60s))
        << entry_of().dump() << " / " << row_status();
    for (int i = 0; i < files; ++i)
        EXPECT_TRUE(test::read_file(album / fmt::format("track{}.bin", i)) ==
                    parts[static_cast<std::size_t>(i)])
            << i;
    // The first reply, the resumed one's manifest, then each entry.
    EXPECT_EQ(hub_forwards(), 2u + files);
    EXPECT_FALSE(hub.lines_with("Too many connection requests").empty());
}

TEST_F(ReverseDownloadTest, WhenNeitherSideCanBeReachedTheRowSaysSo) {
    getter.client->peer_route().set_reverse_wait(2s);
    int getter_port = 0;
    ASSERT_TRUE(make_unreachable(getter, getter_port));
    const auto file = share.write("song.bin", "tune");
    getter.desktop->chooser_answers.push_back((downloads_folder.path() / "song.bin").string());
    getter.client->download_engine().download_file(result(file, 4, "file"));
    const std::string neither = "Neither you nor Sharer can accept connections";
    ASSERT_TRUE(test::wait_for([&] { return row_status() == neither; }, 20s)) << row_status();
    downloads::DownloadsView* tree = getter.client->downloads_view();
    EXPECT_TRUE(
        test::wait_for([&] { return tree->text(0, 1) == QString::fromStdString(neither); }));
    EXPECT_EQ(entry_of()["error"], neither);
    EXPECT_EQ(hub_forwards(), 0u);
}

}  // namespace
}  // namespace zandrel
