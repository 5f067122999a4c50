// A peer with an IPv6 address beside its IPv4 one, in a network namespace of the test's own
// where nftables drops what a firewall would: the downloader dials IPv6 first and IPv4 a
// moment later, takes whichever answers, and says both failures when neither does. Whole
// clients and the real hub carry the IPv6 address from the search reply into the download and
// its queue entry, which takes it across a restart, and so does the search for a moved peer.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <optional>

#include "app/file_explorer_client.h"
#include "downloads/download_engine.h"
#include "downloads/file_fetch.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/http_server.h"
#include "fixtures/hub_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/private_network.h"
#include "fixtures/random_bytes.h"
#include "fixtures/registered_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "net/tcp_socket.h"
#include "ui/main_window.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using downloads::Json;

// The sharer's two addresses: what the hub reports as `address`, and its global IPv6 one.
const std::string ipv4 = "192.0.2.7";
const std::string ipv6 = "2001:db8::7";
// Nothing answers there.
const std::string no_route6 = "2001:db8::9";

TEST(HappyEyeballs, TheFirstAddressThatAnswersIsTakenIpv6First) {
    test::PrivateNetwork network;
    network.add_address(ipv4);
    network.add_address(ipv6);
    network.unreachable(no_route6);
    auto listener = net::TcpListener::bind_any(0);
    const int port = listener.port();
    const int closed_port = net::TcpListener::bind("127.0.0.1", 0).port();
    network.drop_tcp_to(ipv4, port);
    const std::string ipv6_dropped = "2001:db8::8";
    network.add_address(ipv6_dropped);
    network.drop_tcp_to(ipv6_dropped, port);

    struct Case {
        const char* label;
        downloads::PeerAddresses peer;
        std::chrono::milliseconds head_start;
        std::string connected_to;  // the address connected to; "": PeerUnreachable
        std::string error;
    };
    const std::vector<Case> cases = {
        {"IPv4 dropped, IPv6 answers", {ipv4, port, ipv6, port}, 50ms, ipv6, ""},
        {"both answer", {"127.0.0.1", port, ipv6, port}, 50ms, ipv6, ""},
        // Keeps the head start the downloads have.
        {"IPv6 dropped, IPv4 answers",
         {"127.0.0.1", port, ipv6_dropped, port},
         downloads::ipv6_head_start,
         "127.0.0.1",
         ""},
        {"both fail",
         {"127.0.0.1", closed_port, no_route6, port},
         50ms,
         "",
         "IPv6: No route to host; IPv4: Connection refused"},
        {"no IPv6 address", {"127.0.0.1", closed_port, "", 0}, 50ms, "", "Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto began = std::chrono::steady_clock::now();
        try {
            net::TcpSocket socket = downloads::connect_to_peer(c.peer, c.head_start);
            EXPECT_EQ(socket.peer_ip(), c.connected_to);
            EXPECT_EQ(c.error, "");
        } catch (const downloads::PeerUnreachable& e) {
            EXPECT_EQ(e.what(), c.error);
            EXPECT_EQ(c.connected_to, "");
        }
        const auto took = std::chrono::steady_clock::now() - began;
        // A dropped address holds its attempt until the connect time-out (a minute); the other
        // address is dialled once the head start has passed, not after that.
        EXPECT_LT(took, 20s);
        if (c.connected_to == "127.0.0.1") {
            EXPECT_GE(took, c.head_start);
            EXPECT_GE(network.dropped_to(ipv6_dropped, port), 1u);  // IPv6 was dialled first
        }
    }
}

class Ipv6DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::keep_clients_on_loopback();
        network.add_address(ipv4);
        network.add_address(ipv6);
        // What the clients' IP-echo service says; the hub tells searchers that address.
        echo.set_route("/", {200, {}, ipv4});
        setenv("ZANDREL_IP_ECHO_URLS", echo.url("/").c_str(), 1);
    }

    // A port of the client's own choosing: a drawn one would be switched at start-up and
    // registered again a second later.
    std::unique_ptr<FileExplorerClient> start(const std::string& who, const std::string& extra) {
        const int port = net::TcpListener::bind("127.0.0.1", 0).port();
        return test::start_registered_client(
            box, who, fmt::format("client_port = {}\n{}", port, extra), hub, desktop);
    }
    // A sharer whose IPv4 address drops every packet for its port, and whose IPv6 one answers.
    std::unique_ptr<FileExplorerClient> start_sharer(const std::string& limit_kb) {
        auto sharer = start("Sharer", fmt::format("shared_folders = {}\nupload_speed_limit = {}\n",
                                                  (box / "Sharer" / "share").string(), limit_kb));
        network.drop_tcp_to(ipv4, sharer->state().client_port);
        return sharer;
    }
    Json queue_entry() {
        const std::string text = test::read_file(box / "Getter" / "downloads_queue.json");
        return text.empty() ? Json::object() : Json::parse(text).at(0);
    }
    // Searches from the getter's window and double-clicks the row showing `name`.
    void download_found(FileExplorerClient& getter, const std::string& query,
                        const std::string& name, const fs::path& save_as) {
        test::search_for(*getter.main_window(), QString::fromStdString(query));
        search::ResultsView& view = *getter.results_view();
        int found = -1;
        ASSERT_TRUE(
            test::wait_for([&] { return (found = test::shown_row(view, name)) >= 0; }, 20s));
        test::select_shown_row(view, found);
        desktop->chooser_answers.push_back(save_as.string());
        view.on_double_click();
    }
    bool completed() { return queue_entry()["status"] == "completed"; }

    test::PrivateNetwork network;  // first: everything below lives in it
    test::ScopedEnv registration{"ZANDREL_REGISTRATION_DELAY_MS", "200"};
    test::HttpServer echo;
    test::HubProcess hub{[] {
        test::HubProcess::Options o;
        o.extra_args = {"--report-address", "external"};
        return o;
    }()};
    test::Sandbox box;
    std::shared_ptr<test::FakeDesktop> desktop = std::make_shared<test::FakeDesktop>();
};

TEST_F(Ipv6DownloadTest, AFoundFileArrivesOverIpv6WhenIpv4DropsEverything) {
    const std::string content = test::random_bytes(400'000, 61);
    box.write("Sharer/share/film.bin", content);
    auto sharer = start_sharer("0");
    auto getter = start("Getter", "");
    const fs::path local = box / "Getter" / "downloads" / "film.bin";
    download_found(*getter, "film", "film.bin", local);

    // Over IPv4 alone the connect would wait its whole minute.
    ASSERT_TRUE(test::wait_for([&] { return completed(); }, 20s));
    EXPECT_TRUE(test::read_file(local) == content);
    EXPECT_EQ(queue_entry()["peer_host"], ipv4);
    EXPECT_EQ(queue_entry()["peer_address6"],
              Json::array({ipv6, sharer->state().client_port.load()}));
}

TEST_F(Ipv6DownloadTest, AQueueEntryWithItsIpv6AddressResumesThereAfterARestart) {
    const std::string content = test::random_bytes(1'500'000, 62);
    box.write("Sharer/share/album.bin", content);
    auto sharer = start_sharer("1024");
    auto getter = start("Getter", "");
    const fs::path local = box / "Getter" / "downloads" / "album.bin";
    download_found(*getter, "album", "album.bin", local);
    ASSERT_TRUE(test::wait_for([&] {
        std::error_code ec;
        return fs::file_size(local, ec) > 300'000 && !ec;
    }));
    getter->on_closing();
    getter.reset();
    ASSERT_EQ(queue_entry()["status"], "downloading");
    ASSERT_TRUE(queue_entry().contains("peer_address6"));

    // The restart resumes from the queue file, over IPv6: IPv4 still drops everything.
    getter = start("Getter", "");
    ASSERT_TRUE(test::wait_for([&] { return completed(); }, 30s));
    EXPECT_TRUE(test::read_file(local) == content);
}

TEST_F(Ipv6DownloadTest, AMovedSharerIsFoundWithItsIpv6Address) {
    const std::string content = test::random_bytes(200'000, 63);
    const fs::path shared = box.write("Sharer/share/notes.bin", content);
    // An entry of the base format from an earlier session, from before the sharer moved: at
    // the old port nobody answers, and the search finds it at its new port, over IPv6 alone.
    const int old_port = net::TcpListener::bind("127.0.0.1", 0).port();
    const fs::path local = box / "Getter" / "downloads" / "notes.bin";
    box.write("Getter/downloads_queue.json", Json::array({Json{{"file_id", "notes.bin_1"},
                                                               {"type", "file"},
                                                               {"file_name", "notes.bin"},
                                                               {"remote_path", shared.string()},
                                                               {"local_path", local.string()},
                                                               {"peer_host", ipv4},
                                                               {"peer_port", old_port},
                                                               {"status", "pending"},
                                                               {"timestamp", "2027-01-01T10:00:00"},
                                                               {"size", content.size()},
                                                               {"peer_nickname", "Sharer"}}})
                                                 .dump(2));
    // Resumed before the sharer is back, the download finds nobody and waits; the sharer's
    // join ends the wait, so the back-off is not sat out.
    auto getter = start("Getter", "");
    ASSERT_TRUE(test::wait_for([&] {
        const auto rows = getter->download_engine().session_downloads();
        return !rows.empty() && rows.front().row.status == "Waiting for Sharer...";
    }));
    auto sharer = start_sharer("0");
    ASSERT_TRUE(test::wait_for([&] { return completed(); }, 20s));
    EXPECT_TRUE(test::read_file(local) == content);
    EXPECT_EQ(queue_entry()["peer_port"], sharer->state().client_port.load());
    EXPECT_EQ(queue_entry()["peer_address6"],
              Json::array({ipv6, sharer->state().client_port.load()}));
}

}  // namespace
}  // namespace zandrel
