// The real hub and two whole clients in this process: the sharer goes away mid-download and
// comes back on another port; the downloader finds it through the hub by its nickname and the
// remote path, records the new address and completes. A sharer gone for good leaves its
// downloads waiting, with one search at a time and none while nothing changes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/file_explorer_client.h"
#include "downloads/download_engine.h"
#include "downloads/download_records.h"
#include "downloads/view/downloads_view.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hub_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/random_bytes.h"
#include "fixtures/registered_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"
#include "ui/main_window.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using downloads::Json;

int free_port() {
    auto probe = net::TcpListener::bind("127.0.0.1", 0);
    return probe.port();
}

class MovedPeerTest : public ::testing::Test {
  protected:
    // A port of the client's own choosing unless `extra` names one: a drawn one would be
    // switched at start-up and registered again a second later.
    std::unique_ptr<FileExplorerClient> start(const std::string& who, const std::string& extra) {
        const std::string port = extra.find("client_port") == std::string::npos
                                     ? fmt::format("client_port = {}\n", free_port())
                                     : "";
        return test::start_registered_client(box, who, port + extra, hub, desktop);
    }
    std::unique_ptr<FileExplorerClient> start_sharer(int port) {
        return start("Sharer", fmt::format("client_port = {}\nshared_folders = {}\n"
                                           "upload_speed_limit = 2048\n",
                                           port, (box / "Sharer" / "share").string()));
    }
    Json entry_of() {
        return Json::parse(test::read_file(box / "Getter" / "downloads_queue.json"))[0];
    }

    test::Sandbox box;
    test::HubProcess hub;
    test::ScopedEnv registration{"ZANDREL_REGISTRATION_DELAY_MS", "200"};
    std::shared_ptr<test::FakeDesktop> desktop = std::make_shared<test::FakeDesktop>();
};

TEST_F(MovedPeerTest, SharerBackOnAnotherPortIsFoundThroughTheHub) {
    const std::string content = test::random_bytes(3'000'000, 31);
    const auto shared = box.write("Sharer/share/film.bin", content);
    auto sharer = start_sharer(free_port());
    // Without a gateway the client serves on a port of its own choosing: the one it announced.
    const int first_port = sharer->state().client_port;
    auto getter = start("Getter", "");

    SearchResult r;
    r.path = shared.string();
    r.size = static_cast<std::int64_t>(content.size());
    r.type = "file";
    r.host = "127.0.0.1";
    r.port = first_port;
    r.nickname = "Sharer";
    const auto local = box / "Getter" / "downloads" / "film.bin";
    desktop->chooser_answers.push_back(local.string());
    getter->download_engine().download_file(r);
    ASSERT_TRUE(test::wait_for([&] {
        std::error_code ec;
        return fs::file_size(local, ec) > 500'000 && !ec;
    }));

    sharer->on_closing();
    sharer.reset();  // the transfer is cut; nobody answers at the old port
    downloads::DownloadsView* tree = getter->downloads_view();
    ASSERT_TRUE(test::wait_for(
        [&] { return tree->text(0, 1) == QStringLiteral("Waiting for Sharer..."); }, 10s));

    sharer = start_sharer(free_port());
    const int second_port = sharer->state().client_port;
    ASSERT_NE(second_port, first_port);
    // The join wakes the wait: no need to sit out the back-off.
    ASSERT_TRUE(test::wait_for([&] { return entry_of()["status"] == "completed"; }, 12s));
    EXPECT_EQ(entry_of()["peer_port"], second_port);
    EXPECT_TRUE(test::read_file(local) == content);
    ASSERT_TRUE(test::wait_for([&] { return tree->text(0, 1) == QStringLiteral("Completed"); }));
}

TEST_F(MovedPeerTest, DownloadsFromOneMovedSharerShareOneSearch) {
    constexpr int files = 4;
    std::vector<std::string> contents;
    for (int i = 0; i < files; ++i) {
        // Two seconds each at the sharer's limit, so all are mid-transfer when it goes.
        contents.push_back(test::random_bytes(4'000'000, 40 + static_cast<unsigned>(i)));
        box.write(fmt::format("Sharer/share/part{}.bin", i), contents.back());
    }
    auto sharer = start_sharer(free_port());
    auto getter = start("Getter", "");
    for (int i = 0; i < files; ++i) {
        SearchResult r;
        r.path = (box / "Sharer" / "share" / fmt::format("part{}.bin", i)).string();
        r.type = "file";
        r.host = "127.0.0.1";
        r.port = sharer->state().client_port;
        r.nickname = "Sharer";
        desktop->chooser_answers.push_back(
            (box / "Getter" / "downloads" / fmt::format("part{}.bin", i)).string());
        getter->download_engine().download_file(r);
    }
    downloads::DownloadsView* tree = getter->downloads_view();
    const auto all_rows = [&](const QString& status) {
        for (int i = 0; i < tree->row_count(); ++i)
            if (tree->text(i, 1) != status) return false;
        return tree->row_count() == files;
    };
    ASSERT_TRUE(test::wait_for([&] {
        for (int i = 0; i < files; ++i) {
            std::error_code ec;
            const auto local = box / "Getter" / "downloads" / fmt::format("part{}.bin", i);
            if (fs::file_size(local, ec) == 0 || ec) return false;
        }
        return true;
    }));

    sharer->on_closing();
    sharer.reset();
    ASSERT_TRUE(test::wait_for([&] { return all_rows(QStringLiteral("Waiting for Sharer...")); }));
    sharer = start_sharer(free_port());
    ASSERT_TRUE(test::wait_for([&] { return all_rows(QStringLiteral("Completed")); }, 60s));
    for (int i = 0; i < files; ++i)
        EXPECT_TRUE(test::read_file(box / "Getter" / "downloads" / fmt::format("part{}.bin", i)) ==
                    contents[static_cast<std::size_t>(i)])
            << i;
    // One search found nobody while the sharer was away, one found it back: the others took
    // the address that search found.
    EXPECT_LE(hub.lines_with("Search '").size(), 2u);
}

TEST_F(MovedPeerTest, SharerGoneForGoodLeavesTheDownloadsWaitingWithoutASearchStorm) {
    const std::string content = test::random_bytes(200'000, 7);
    const auto shared = box.write("Sharer/share/here.bin", content);
    auto sharer = start_sharer(free_port());
    auto getter = start("Getter", "");
    getter->state().concurrent_downloads = 2;
    constexpr int downloads = 30;
    const int gone = free_port();
    const auto download = [&](const std::string& path, int port, const std::string& nickname) {
        SearchResult r;
        r.path = path;
        r.type = "file";
        r.host = "127.0.0.1";
        r.port = port;
        r.nickname = nickname;
        desktop->chooser_answers.push_back(
            (box / "Getter" / "downloads" / fs::path(path).filename()).string());
        getter->download_engine().download_file(r);
    };
    for (int i = 0; i < downloads; ++i)
        download(fmt::format("/nowhere/share/f{}.bin", i), gone, "Vanished");
    // Last in line behind thirty downloads from a sharer who is gone, on two slots.
    download(shared.string(), sharer->state().client_port, "Sharer");

    downloads::DownloadsView* tree = getter->downloads_view();
    const auto status_of = [&](const QString& file) {
        for (int i = 0; i < tree->row_count(); ++i)
            if (tree->text(i, 0) == file) return tree->text(i, 1);
        return QString();
    };
    // A download waiting for its peer gives up its slot: every one of them gets to wait, and
    // the one whose sharer is here completes.
    ASSERT_TRUE(test::wait_for([&] {
        for (int i = 0; i < downloads; ++i)
            if (status_of(QStringLiteral("f%1.bin").arg(i)) !=
                QStringLiteral("Waiting for Vanished..."))
                return false;
        return status_of(QStringLiteral("here.bin")) == QStringLiteral("Completed");
    }));
    EXPECT_TRUE(test::read_file(box / "Getter" / "downloads" / "here.bin") == content);
    EXPECT_TRUE(test::wait_for([&] { return getter->download_engine().running_transfers() == 0; }));

    // A waiting download pauses at once, and a join of its sharer does not start it again.
    downloads::DownloadId first;
    for (const auto& d : getter->download_engine().session_downloads())
        if (d.row.file == "f0.bin") first = d.id;
    getter->download_engine().pause_download(first);
    EXPECT_TRUE(test::wait_for(
        [&] { return status_of(QStringLiteral("f0.bin")) == QStringLiteral("Paused"); }));
    EXPECT_EQ(Json::parse(test::read_file(box / "Getter" / "downloads_queue.json"))[0]["status"],
              "paused");
    getter->download_engine().peer_joined("Vanished");
    // The join wakes the others, which find nobody and wait again; at most one of them asks.
    test::wait_for([] { return false; }, 3s);
    EXPECT_TRUE(test::wait_for([&] { return getter->download_engine().running_transfers() == 0; }));
    EXPECT_LE(hub.lines_with("Search '").size(), 3u);
    EXPECT_EQ(status_of(QStringLiteral("f0.bin")), QStringLiteral("Paused"));
}

}  // namespace
}  // namespace zandrel
