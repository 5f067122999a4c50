// Our client hears from the real hub whether others can reach its port, after every
// registration, and says so in the UPnP indicator's tooltip and in `zandrel ctl status`.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "fixtures/headless_process.h"
#include "fixtures/hub_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/network_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "net/tcp_socket.h"
#include "server/server_connection.h"
#include "ui/main_window.h"
#include "ui/status_indicator.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;

const std::string reachable_text = "Others can download from you";

TEST(ClientReachability, TheIndicatorsTooltipFollowsEachRegistrationsCheck) {
    test::ScopedEnv registration("ZANDREL_REGISTRATION_DELAY_MS", "200");
    test::keep_clients_on_loopback();
    test::HubProcess::Options options;
    options.peer_timeout = 1.0;
    options.extra_args = {"--reachability-interval", "0"};
    test::HubProcess hub(options);
    test::Sandbox share;
    // A port of its own choosing: a drawn one would be switched and registered again a
    // second later, in the middle of the registrations below.
    test::NetworkClient dora(
        hub, "dora", share.str(), 0,
        fmt::format("client_port = {}\n", net::TcpListener::bind("127.0.0.1", 0).port()));
    const auto tooltip = [&] {
        return test::part<ui::StatusIndicator>(dora.window(), "upnp_indicator")
            .toolTip()
            .toStdString();
    };
    ASSERT_TRUE(test::wait_for([&] { return dora.connected(); }, 20s));
    ASSERT_TRUE(test::wait_for([&] { return tooltip() == reachable_text; }, 20s)) << tooltip();

    // Registered with a port where nothing listens, as a port the router does not forward.
    ClientState& state = dora.client->state();
    const int serving = state.client_port.load();
    const int closed = net::TcpListener::bind("127.0.0.1", 0).port();
    state.client_port = closed;
    dora.client->server_connection().register_with_server();
    const std::string refused =
        fmt::format("Others cannot reach your port {}: connection refused\n", closed);
    ASSERT_TRUE(test::wait_for([&] { return tooltip().starts_with(refused); }, 20s)) << tooltip();
    EXPECT_NE(tooltip().find(fmt::format("Forward TCP port {}", closed)), std::string::npos)
        << tooltip();

    // Forwarded again: the next registration is checked anew.
    state.client_port = serving;
    dora.client->server_connection().register_with_server();
    ASSERT_TRUE(test::wait_for([&] { return tooltip() == reachable_text; }, 20s)) << tooltip();

    // Without a connection the hub's word no longer holds.
    dora.client->server_connection().disconnect_from_server();
    EXPECT_TRUE(test::wait_for([&] { return tooltip().empty(); }, 10s)) << tooltip();
}

TEST(ClientReachability, CtlStatusEndsWithWhatTheHubFound) {
    // The hub's defaults.
    qputenv("ZANDREL_HTTP_FIRST_PORT", "0");
    test::keep_clients_on_loopback();
    test::remove_display_from_environment();
    test::HubProcess hub;
    test::Sandbox home, share;
    home.write("client_settings.ini",
               fmt::format("[Client]\nserver_host = 127.0.0.1\nserver_port = {}\nnickname = box\n"
                           "security_key = {}\nshared_folders = {}\n",
                           hub.port(), hub.key(), share.str()));
    test::HeadlessProcess box(
        home.path(), {"--server", "127.0.0.1", "--server-port", std::to_string(hub.port())});
    ASSERT_TRUE(box.listening()) << box.out();
    nlohmann::json status;
    ASSERT_TRUE(test::wait_for(
        [&] {
            status = box.status();
            return status.is_object() && status.value("reachability", nlohmann::json()).is_object();
        },
        20s))
        << status.dump();
    EXPECT_EQ(status["reachability"],
              (nlohmann::json{{"reachable", true}, {"port", status["client_port"]}}));
    // The new member comes after all the others.
    const std::string raw = box.ctl({"--json", "status"}).out;
    EXPECT_GT(raw.find("\"reachability\""), raw.find("\"pid\"")) << raw;
    const auto printed = box.ctl({"status"});
    EXPECT_NE(printed.out.find("Reachable          " + reachable_text + "\n"), std::string::npos)
        << printed.out;
}

}  // namespace
}  // namespace zandrel
