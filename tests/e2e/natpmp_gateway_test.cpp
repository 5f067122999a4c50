// The port mapping through NAT-PMP where no UPnP gateway answers: miniupnpd in namespaces of
// the test's own, answering NAT-PMP only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/file_explorer_client.h"
#include "base/app_log.h"
#include "connectivity/port_mapper.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/gateway_mapper_fixture.h"
#include "fixtures/sandbox.h"
#include "fixtures/text_search.h"
#include "fixtures/upnp_gateway.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "ui/main_window.h"
#include "ui/status_indicator.h"

using namespace zandrel;
using namespace std::chrono_literals;
using connectivity::PortMapper;

namespace {

using test::contains;

using NatPmpGatewayTest = test::GatewayMapperFixture;

TEST_F(NatPmpGatewayTest, MapsThePortWhereUpnpFindsNoGatewayAndDeletesItAtTheEnd) {
    test::UpnpGateway gateway({.natpmp_only = true});
    test::UpnpGateway::ClientSide client(gateway);
    auto mapper = make_mapper(45020);

    EXPECT_TRUE(mapper->setup_upnp());
    EXPECT_EQ(state.client_port, 45020);
    EXPECT_EQ(mapper->mapped_port(), 45020);
    EXPECT_EQ(indicator, std::vector<std::string>{"success"});
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(gateway.forwards(45020)) << gateway.log();
    auto log = log_text();
    EXPECT_TRUE(contains(log, "WARNING - No UPnP devices found\n")) << log;
    EXPECT_TRUE(contains(log, "INFO - Port mapping successful for port 45020\n")) << log;
    EXPECT_FALSE(contains(log, "random port fallback")) << log;
    // The gateway speaks PCP as well, and opens the IPv6 pinhole with it.
    EXPECT_TRUE(gateway.pinhole_open(45020)) << log << gateway.log();

    mapper->remove_upnp_mapping();
    EXPECT_FALSE(mapper->mapped_port());
    EXPECT_FALSE(gateway.forwards(45020)) << gateway.log();
    EXPECT_FALSE(gateway.pinhole_open(45020)) << gateway.log();
    EXPECT_TRUE(contains(log_text(), "INFO - Removed NAT-PMP mapping for port 45020\n"));
}

// With a lease of a few seconds the mapping outlives several leases only if it is renewed.
TEST_F(NatPmpGatewayTest, RenewsTheMappingBeforeItsLeaseRunsOut) {
    test::UpnpGateway gateway({.natpmp_only = true});
    test::UpnpGateway::ClientSide client(gateway);
    // Renewed every second: three renewals outlast the 2 s lease.
    auto mapper = make_mapper(45021, {.lifetime = 2s, .answer_wait = 1000ms});
    // NAT-PMP alone: the UPnP search before it, seconds without an answer, is tested above.
    ASSERT_TRUE(mapper->setup_natpmp());

    const auto renewed = "INFO - Renewed NAT-PMP mapping for port 45021\n";
    ASSERT_TRUE(test::wait_for([&] { return test::count_of(log_text(), renewed) >= 3; }, 30s))
        << log_text() << gateway.log();
    EXPECT_TRUE(gateway.forwards(45021)) << gateway.log();
    EXPECT_EQ(indicator.back(), "success");
}

// The whole client: green at start-up, the mapping gone after shutdown.
TEST_F(NatPmpGatewayTest, ClientMapsAtStartAndShutdownDeletesTheMapping) {
    test::UpnpGateway gateway({.natpmp_only = true});
    test::UpnpGateway::ClientSide client_side(gateway);
    test::Sandbox home;
    home.write("client_settings.ini", "[Client]\nclient_port = 45022\n");
    ClientOptions options;
    options.working_dir = home.str();
    options.desktop = std::make_shared<test::FakeDesktop>();
    options.exit_process_on_close = false;
    FileExplorerClient client(std::move(options));

    EXPECT_EQ(client.state().client_port, 45022);
    EXPECT_TRUE(gateway.forwards(45022)) << gateway.log();
    EXPECT_EQ(test::part<ui::StatusIndicator>(*client.main_window(), "upnp_indicator").glyph(),
              QStringLiteral("\u2713"));

    client.on_closing();
    EXPECT_FALSE(gateway.forwards(45022)) << gateway.log();
    EXPECT_TRUE(contains(log_text(), "INFO - Removed NAT-PMP mapping for port 45022\n"));
}

}  // namespace
