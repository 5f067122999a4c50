// Without any UPnP gateway: the random-port fallback, its timers and the advice shown.
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/file_explorer_client.h"
#include "base/app_log.h"
#include "connectivity/help_texts.h"
#include "connectivity/outside_addresses.h"
#include "connectivity/port_mapper.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hub_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/port_mapper_fixture.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "net/tcp_socket.h"
#include "ui/main_window.h"
#include "ui/status_indicator.h"

using namespace zandrel;
using namespace std::chrono_literals;
using connectivity::PortMapper;
using Clock = std::chrono::steady_clock;

namespace {

// Drives PortMapper, and in the last two tests a whole FileExplorerClient, where no gateway
// answers, and checks what the fallback leaves behind: the port in the ClientState, the log text,
// the indicator states and the boxes kept by the fake desktop. The mapper works on the fixture's
// own state and desktop, and its hooks write into the fixture's fields, so a test reads the
// results there after calling the mapper. Later effects come from timers, which the tests await
// with test::wait_for and measure from a time taken before the call.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using test::ScopedEnv;

std::string closed_url() { return test::closed_loopback_url("/ip"); }

// This process's namespace holds nothing but loopback: no gateway, no route anywhere.
class NoGateway : public test::PortMapperFixture {
  protected:
    void SetUp() override {
        PortMapperFixture::SetUp();
        state.client_port = 45010;
        state.client_port_drawn = true;  // a first start: nobody chose the port
        state.external_ip = "11.22.33.44";
    }

    std::unique_ptr<PortMapper> make_mapper(bool file_server_listening) {
        connectivity::PortMapperHooks hooks;
        hooks.save_settings = [this] { saved_port = state.client_port; };
        hooks.file_server_listening = [file_server_listening] { return file_server_listening; };
        hooks.register_with_server = [this] { registered_at = Clock::now(); };
        auto mapper = recorded_mapper(std::move(hooks));
        mapper->set_verdict_wait(0ms);  // no hub here to say anything of the port
        return mapper;
    }

    // Empty until the first save, and reset by a test that wants to see a further one.
    std::optional<int> saved_port;
    std::optional<Clock::time_point> registered_at;
};

TEST_F(NoGateway, FallbackSavesARandomPortThenRegistersAgainAndExplains) {
    auto mapper = make_mapper(true);
    const auto armed = Clock::now();
    EXPECT_TRUE(mapper->setup_upnp());

    const int port = state.client_port;
    EXPECT_GE(port, 49152);
    EXPECT_LE(port, 65535);
    EXPECT_EQ(saved_port, port);
    EXPECT_EQ(indicator, std::vector<std::string>{"partial"});
    EXPECT_FALSE(mapper->mapped_port());
    const auto log = log_text();
    EXPECT_TRUE(contains(log, "WARNING - UPnP failed, attempting random port fallback\n")) << log;
    EXPECT_TRUE(contains(log, "INFO - Setting up random port fallback...\n"));
    EXPECT_TRUE(
        contains(log, fmt::format("INFO - Switched from port 45010 to random port {}\n", port)));
    const auto help = connectivity::port_box_text(
        {PortMapper::get_correct_local_ip(), "11.22.33.44", port, true}, std::nullopt);
    EXPECT_TRUE(contains(log, "INFO - " + help + "\n"));
    EXPECT_TRUE(desktop.calls().empty());

    // The re-registration after one second, the box after two.
    ASSERT_TRUE(test::wait_for([&] { return registered_at.has_value(); }, 5s));
    EXPECT_GE(*registered_at - armed, 1000ms);
    EXPECT_TRUE(
        contains(log_text(), fmt::format("INFO - Updated server with new port: {}\n", port)));
    ASSERT_TRUE(test::wait_for([&] { return !desktop.calls().empty(); }, 5s));
    EXPECT_GE(Clock::now() - armed, 2000ms);
    const auto boxes = desktop.calls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "info");
    EXPECT_EQ(boxes[0].title, "Port Configuration");
    EXPECT_EQ(boxes[0].text, help);
}

// The box waits for the hub's word on the port and says it; from a hub that checks nothing it
// comes without it.
TEST_F(NoGateway, ThePortBoxSaysWhatTheHubFoundOfThePort) {
    using connectivity::PortReachability;
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> verdict_at;  // after the box was asked for
        std::optional<PortReachability> verdict;
        std::chrono::milliseconds box_delay;
        std::chrono::milliseconds shown_after;
    };
    constexpr auto default_delay = PortMapper::default_port_box_delay;
    const std::vector<Case> cases = {
        {"told before the box is due", 500ms, PortReachability::unreachable, default_delay, 2000ms},
        {"told while the box waits", 3000ms, PortReachability::reachable, default_delay, 3000ms},
        // The box is due sooner, so that the default wait alone is sat out.
        {"never told: the default wait", std::nullopt, std::nullopt, 500ms,
         500ms + PortMapper::default_verdict_wait},
    };
    struct Run {
        ClientState state;
        test::FakeDesktop desktop;
        std::unique_ptr<PortMapper> mapper;
    };
    // Side by side, so that the default wait is waited out once.
    std::vector<std::unique_ptr<Run>> runs;
    const auto asked = Clock::now();
    for (const auto& c : cases) {
        auto& run = *runs.emplace_back(std::make_unique<Run>());
        run.state.client_port = 40001;
        run.mapper =
            std::make_unique<PortMapper>(run.state, run.desktop, connectivity::PortMapperHooks{});
        run.mapper->set_port_box_delay(c.box_delay);
        run.mapper->provide_random_port_help();
        if (c.verdict_at)
            QTimer::singleShot(
                *c.verdict_at, Qt::PreciseTimer, run.mapper.get(),
                [m = run.mapper.get(), v = *c.verdict] { m->port_reachability_known(v); });
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto& run = *runs[i];
        ASSERT_TRUE(test::wait_for([&] { return !run.desktop.calls_of("info").empty(); }, 20s))
            << c.what;
        EXPECT_GE(Clock::now() - asked, c.shown_after) << c.what;
        const auto boxes = run.desktop.calls_of("info");
        ASSERT_EQ(boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes[0].text,
                  connectivity::port_box_text(
                      {PortMapper::get_correct_local_ip(), "", 40001, false}, c.verdict))
            << c.what;
    }
    // A later word shows no second box.
    runs[0]->mapper->port_reachability_known(PortReachability::reachable);
    EXPECT_EQ(runs[0]->desktop.calls_of("info").size(), 1u);
}

// "Don't show this again" is remembered at once; the next start explains nothing.
TEST_F(NoGateway, APortNoticeTheUserSilencedStaysSilent) {
    desktop.opt_out_answers = {true};
    auto mapper = make_mapper(false);
    mapper->set_port_box_delay(200ms);
    EXPECT_TRUE(mapper->setup_upnp());
    saved_port.reset();  // the fallback's own save
    ASSERT_TRUE(test::wait_for([&] { return state.hide_port_notice; }, 5s));
    EXPECT_TRUE(saved_port.has_value());
    EXPECT_EQ(desktop.calls_of("info").size(), 1u);

    // The box would come 200 ms after the fallback.
    auto next_start = make_mapper(false);
    next_start->set_port_box_delay(200ms);
    EXPECT_TRUE(next_start->setup_upnp());
    EXPECT_FALSE(test::wait_for([&] { return desktop.calls_of("info").size() > 1; }, 1s));
}

TEST_F(NoGateway, NoRegistrationWhileThePeerFileServerDoesNotListen) {
    auto mapper = make_mapper(false);
    EXPECT_TRUE(mapper->setup_upnp());
    // The box is due at two seconds and the registration at one, so once the box is there, a
    // registration would already have happened.
    ASSERT_TRUE(test::wait_for([&] { return !desktop.calls().empty(); }, 5s));
    EXPECT_FALSE(registered_at);
    EXPECT_FALSE(contains(log_text(), "Updated server with new port"));
}

TEST_F(NoGateway, UpnpHelpTurnsTheIndicatorRedAndShowsItsBoxAfterASecond) {
    auto mapper = make_mapper(false);
    const auto armed = Clock::now();
    // Called without setup_upnp before it, so the port is still 45010 and the help text below
    // names that one.
    mapper->provide_upnp_help();
    EXPECT_EQ(indicator, std::vector<std::string>{"error"});
    EXPECT_TRUE(desktop.calls().empty());
    ASSERT_TRUE(test::wait_for([&] { return !desktop.calls().empty(); }, 5s));
    EXPECT_GE(Clock::now() - armed, 1000ms);
    const auto boxes = desktop.calls();
    EXPECT_EQ(boxes[0].title, "UPnP Help");
    EXPECT_EQ(boxes[0].text, connectivity::upnp_help_text(
                                 {PortMapper::get_correct_local_ip(), "11.22.33.44", 45010}));
}

TEST_F(NoGateway, TestCommandWithoutNetworkReportsTheFailure) {
    auto mapper = make_mapper(false);
    // The result is shown before the call returns, so the box is read without waiting.
    mapper->test_upnp();
    const auto boxes = desktop.calls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].title, "UPnP Test");
    EXPECT_EQ(boxes[0].text, "UPnP test failed: Network is unreachable");
    EXPECT_EQ(indicator, std::vector<std::string>{"error"});
}

// A whole client on a machine without any network starts at once and keeps a port that was
// chosen; only the random default of a first start is switched, and saved, so that the next
// start keeps it and it can be forwarded by hand.
TEST_F(NoGateway, ClientWithoutNetworkKeepsAChosenPortAndSwitchesOnlyADrawnOne) {
    ScopedEnv echo("ZANDREL_IP_ECHO_URLS",
                   fmt::format("{},{},{}", closed_url(), closed_url(), closed_url()));
    // The real probe address: "connecting" a UDP socket sends nothing, and here no route exists.
    ScopedEnv probe("ZANDREL_ROUTE_PROBE_ADDRESS", connectivity::default_route_probe_address);
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<int> command_line_port;
        std::optional<int> kept_port;  // empty: switched to a random port
    };
    // Ports that nothing else here takes, since a chosen port that another program holds
    // rightly gives way: the suite's tests run side by side in one network namespace, and
    // their outgoing connections draw local ports from 32768 to 60999.
    const std::vector<Case> cases = {
        {"set in the settings", "[Client]\nclient_port = 62212\n", std::nullopt, 62212},
        {"given on the command line", std::nullopt, 62214, 62214},
        {"first start", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sandbox home;
        if (c.file) home.write("client_settings.ini", *c.file);
        const auto start = [&](std::optional<int> cli_port) {
            ClientOptions options;
            options.working_dir = home.str();
            options.command_line.client_port = cli_port;
            auto seen = std::make_shared<test::FakeDesktop>();
            options.desktop = seen;
            options.exit_process_on_close = false;
            options.port_verdict_wait = 0ms;  // no hub here to say anything of the port
            options.port_box_delay = 100ms;
            auto client = std::make_unique<FileExplorerClient>(std::move(options));
            return std::pair{std::move(client), seen};
        };

        const auto started = Clock::now();
        auto [client, seen] = start(c.command_line_port);
        EXPECT_LT(Clock::now() - started, 10s);
        const int port = client->state().client_port;
        if (c.kept_port) {
            EXPECT_EQ(port, *c.kept_port);
            EXPECT_TRUE(contains(log_text(), fmt::format("INFO - Keeping port {}", port)));
        } else {
            EXPECT_GE(port, 49152);
            EXPECT_TRUE(contains(home.read("client_settings.ini"),
                                 fmt::format("client_port = {}\n", port)));
        }
        EXPECT_TRUE(contains(log_text(), "WARNING - Port forwarding may not be working\n"));
        // Advice to forward to a loopback address could not be followed.
        EXPECT_FALSE(contains(log_text(), "to your local IP: 127.")) << log_text();
        EXPECT_EQ(test::part<ui::StatusIndicator>(*client->main_window(), "upnp_indicator").glyph(),
                  QStringLiteral("~"));
        EXPECT_EQ(test::part<ui::StatusIndicator>(*client->main_window(), "upnp_indicator")
                      .circle_colour(),
                  QColor(QStringLiteral("orange")));
        ASSERT_TRUE(test::wait_for([&] { return !seen->calls_of("info").empty(); }, 5s));
        const auto box_shown = seen->calls_of("info")[0];
        EXPECT_EQ(box_shown.title, "Port Configuration");
        EXPECT_TRUE(contains(box_shown.text, fmt::format("Your port: {}", port))) << box_shown.text;
        EXPECT_FALSE(contains(box_shown.text, "127.")) << box_shown.text;
        client->on_closing();
        client.reset();

        // The next start, without the option, keeps whatever port this one ended with.
        auto [again, seen_again] = start(std::nullopt);
        EXPECT_EQ(again->state().client_port, port);
        again->on_closing();
    }
    EXPECT_FALSE(contains(log_text(), "Removed UPnP mapping"));
}

// A chosen port that another program holds must still give way: nothing could listen on it.
TEST_F(NoGateway, AChosenPortThatIsTakenIsSwitched) {
    auto holder = net::TcpListener::bind("0.0.0.0", 0);
    state.client_port = holder.port();
    state.client_port_drawn = false;
    auto mapper = make_mapper(false);
    EXPECT_TRUE(mapper->setup_upnp());
    EXPECT_NE(state.client_port, holder.port());
    EXPECT_EQ(saved_port, state.client_port.load());
    EXPECT_FALSE(state.client_port_drawn);
}

// The fallback port reaches the central server through the re-registration a second after
// start-up, once the peer file server listens on it, ahead of the regular registration.
TEST_F(NoGateway, FallbackPortIsRegisteredWithTheServerAfterOneSecond) {
    test::HubProcess hub;
    test::Sandbox home;
    // No client_port: a first start, whose drawn port is switched.
    home.write("client_settings.ini",
               fmt::format("[Client]\nserver_host = 127.0.0.1\nserver_port = {}\nnickname = "
                           "mover\nsecurity_key = {}\n",
                           hub.port(), hub.key()));
    ClientOptions options;
    options.working_dir = home.str();
    options.desktop = std::make_shared<test::FakeDesktop>();
    options.exit_process_on_close = false;
    FileExplorerClient client(std::move(options));
    const int port = client.state().client_port;
    ASSERT_GE(port, 49152);

    const auto updated = fmt::format("INFO - Updated server with new port: {}\n", port);
    ASSERT_TRUE(test::wait_for([&] { return contains(log_text(), updated); }, 5s)) << log_text();
    ASSERT_TRUE(hub.wait_for_line(fmt::format("port {}", port)));
    const auto log = log_text();
    EXPECT_EQ(log.find("Updated server with new port"), log.rfind("Updated server with new port"));
    client.on_closing();
}

}  // namespace
