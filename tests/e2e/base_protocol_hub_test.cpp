// Our client with a hub and a member built only to the base protocols: it registers, chats,
// searches and downloads as ever, sends such a hub nothing but the base messages with their
// base members first, and never claims to be unreachable when no hub checked.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/file_explorer_client.h"
#include "fixtures/base_protocol_programs.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/file_and_album.h"
#include "fixtures/headless_ctl.h"
#include "fixtures/headless_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "server/server_connection.h"
#include "ui/main_window.h"
#include "ui/status_indicator.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// One of our clients, headless, registered with the base hub.
struct OurClient {
    test::Sandbox home, share;
    std::unique_ptr<test::HeadlessProcess> process;

    OurClient(const test::BaseProtocolHub& hub, const std::string& nickname) {
        home.write("client_settings.ini",
                   fmt::format("[Client]\nserver_host = 127.0.0.1\nserver_port = {}\n"
                               "nickname = {}\nsecurity_key = {}\nshared_folders = {}\n",
                               hub.port(), nickname, hub.key(), share.str()));
        process = std::make_unique<test::HeadlessProcess>(
            home.path(), std::vector<std::string>{"--server", "127.0.0.1", "--server-port",
                                                  std::to_string(hub.port())});
    }
};

// What a client built to the base protocol sends, and the members each message has first.
const std::map<std::string, std::vector<std::string>> base_members = {
    {"register",
     {"command", "peer_id", "nickname", "port", "external_ip", "folders", "security_key"}},
    {"keepalive", {"command", "peer_id"}},
    {"disconnect", {"command", "peer_id"}},
    {"get_chat_history", {"command"}},
    {"get_user_list", {"command"}},
    {"update_nickname", {"command", "peer_id", "nickname"}},
    {"send_chat", {"command", "peer_id", "nickname", "message"}},
    {"private_message", {"command", "from", "to", "message"}},
    {"update_folders", {"command", "peer_id", "folders"}},
    {"search", {"command", "query", "peer_id"}},
};

TEST(BaseProtocolHub, OurClientRegistersChatsSearchesAndDownloadsAsEver) {
    test::keep_clients_on_loopback();
    test::remove_display_from_environment();
    test::BaseProtocolHub hub;
    test::Sandbox old_share;
    test::share_file_and_album(old_share, "oldpeer", 1, 12);
    test::BaseProtocolPeer old_peer(hub, "oldtimer", old_share.path());
    OurClient sharer(hub, "sam"), downloader(hub, "dora");
    test::share_file_and_album(sharer.share, "ours", 50, 12);
    ASSERT_TRUE(sharer.process->listening() && downloader.process->listening());
    ASSERT_TRUE(test::ctl_connected(*sharer.process, 30s));
    ASSERT_TRUE(test::ctl_connected(*downloader.process, 30s));

    const auto& box = *downloader.process;
    ASSERT_TRUE(test::ctl_json(box, {"say", "hello", "from", "dora"}).is_object());
    const fs::path sam_chat = sharer.home.path() / "chat_history.log";
    EXPECT_TRUE(test::wait_until(
        [&] { return test::read_file(sam_chat).find("hello from dora") != std::string::npos; },
        20s))
        << test::read_file(sam_chat);

    // From the member built to the base protocol, and from ours, both relayed by the hub.
    for (const auto& [query, share] : std::vector<std::pair<std::string, fs::path>>{
             {"oldpeer", old_share.path()}, {"ours", sharer.share.path()}}) {
        const json results = test::ctl_search(box, query, 2, 60s);
        ASSERT_EQ(results.size(), 2u) << query << ": " << results.dump();
        ASSERT_TRUE(test::ctl_get_all(box, results));
        ASSERT_TRUE(test::ctl_downloads_complete(box, 60s))
            << test::ctl_json(box, {"downloads"}).dump();
        const fs::path saved = downloader.home.path() / "downloads";
        EXPECT_TRUE(test::read_file(saved / (query + ".bin")) ==
                    test::read_file(share / (query + ".bin")))
            << query;
        EXPECT_TRUE(test::same_tree(share / (query + "_album"), saved / (query + "_album")));
    }

    // Nobody checked the port, so nobody says it cannot be reached.
    for (const OurClient* c : {&sharer, &downloader}) {
        EXPECT_TRUE(c->process->status()["reachability"].is_null());
        const std::string printed = c->process->ctl({"status"}).out;
        EXPECT_NE(printed.find("Reachable          not checked by the server\n"), std::string::npos)
            << printed;
    }

    // Only base messages reached the hub, each with the base members first and in order.
    std::set<std::string> commands;
    for (const auto& r : hub.received()) {
        const auto& m = r["message"];
        const std::string command = m.value("command", "");
        if (m.value("nickname", "") == "oldtimer") continue;
        commands.insert(command);
        const auto base = base_members.find(command);
        ASSERT_NE(base, base_members.end()) << m.dump();
        std::vector<std::string> keys;
        for (const auto& item : m.items()) keys.push_back(item.key());
        ASSERT_GE(keys.size(), base->second.size()) << m.dump();
        keys.resize(base->second.size());
        EXPECT_EQ(keys, base->second) << m.dump();
        // Messages the base protocol gives no further member get none from us either.
        if (command == "get_user_list" || command == "get_chat_history") {
            EXPECT_EQ(m.size(), 1u) << m.dump();
        }
    }
    EXPECT_TRUE(commands.contains("register") && commands.contains("send_chat") &&
                commands.contains("search"));
}

TEST(BaseProtocolHub, TheWindowSaysNothingOfReachabilityWhenNoHubChecked) {
    test::keep_clients_on_loopback();
    test::BaseProtocolHub hub;
    test::Sandbox home;
    home.write("client_settings.ini",
               fmt::format("[Client]\nserver_host = 127.0.0.1\nserver_port = {}\nnickname = wendy\n"
                           "security_key = {}\n",
                           hub.port(), hub.key()));
    ClientOptions o;
    o.working_dir = home.str();
    o.desktop = std::make_shared<test::FakeDesktop>();
    o.exit_process_on_close = false;
    FileExplorerClient client(std::move(o));
    MainWindow& window = *client.main_window();
    // The user list comes after the registration reply, where our hub's push would be.
    ASSERT_TRUE(test::wait_for(
        [&] { return window.status_text() == QStringLiteral("Connected - 1 users online"); }, 20s))
        << window.status_text().toStdString();
    EXPECT_FALSE(client.server_connection().reachability());
    EXPECT_EQ(test::part<ui::StatusIndicator>(window, "upnp_indicator").toolTip().toStdString(),
              "");
    client.on_closing();
}

}  // namespace
}  // namespace zandrel
