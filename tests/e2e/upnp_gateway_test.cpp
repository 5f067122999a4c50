// The port mapping against a real UPnP gateway (miniupnpd in namespaces of the test's own).
#include "fixtures/upnp_gateway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/file_explorer_client.h"
#include "base/app_log.h"
#include "connectivity/external_address.h"
#include "connectivity/port_mapper.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/gateway_mapper_fixture.h"
#include "fixtures/sandbox.h"
#include "fixtures/text_search.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "ui/main_window.h"
#include "ui/status_indicator.h"

using namespace zandrel;
using namespace std::chrono_literals;
using connectivity::PortMapper;

namespace {

using test::contains;

using UpnpGatewayTest = test::GatewayMapperFixture;

// Walks the plain path, where the gateway grants the configured port at the first try. The result
// is checked from both ends: what the mapper, the state and the log say, and what the gateway
// itself lists.
TEST_F(UpnpGatewayTest, MapsTheConfiguredPortAndRecordsIt) {
    test::UpnpGateway gateway;
    // Declared after the gateway it is built on, so it is destroyed first; the mapper, declared
    // last, goes before either.
    test::UpnpGateway::ClientSide client(gateway);
    auto mapper = make_mapper(45000);

    EXPECT_TRUE(mapper->setup_upnp());
    EXPECT_EQ(state.client_port, 45000);
    EXPECT_EQ(mapper->mapped_port(), 45000);
    // Comparing the whole list also proves that the outcome was reported exactly once.
    EXPECT_EQ(indicator, std::vector<std::string>{"success"});
    EXPECT_EQ(saves, 0);

    const auto mapping = gateway.mapping(45000);
    // Fatal on failure, because the optional mapping is dereferenced just below; the gateway's own
    // log is printed to show why it is absent.
    ASSERT_TRUE(mapping) << gateway.log();
    EXPECT_EQ(mapping->internal_client, test::UpnpGateway::client_address);
    EXPECT_EQ(mapping->internal_port, 45000);
    EXPECT_EQ(mapping->description, "P2P File Sharing");

    const auto log = log_text();
    EXPECT_TRUE(contains(log, "INFO - Local IP: 10.77.0.2\n")) << log;
    EXPECT_TRUE(contains(log, "INFO - Port mapping successful for port 45000\n")) << log;
}

// A refused port does not end the set-up: the mapper goes on to random ports and adopts the one
// granted as the client's port.
TEST_F(UpnpGatewayTest, DeniedPortGivesWayToTheFirstAcceptedRandomPort) {
    test::UpnpGateway gateway({.denied_ports = {45001}});
    test::UpnpGateway::ClientSide client(gateway);
    auto mapper = make_mapper(45001);

    EXPECT_TRUE(mapper->setup_upnp());
    // The port is random, so the test reads it back and checks its range, 49152 to 65535. The
    // denied 45001 lies below that range, so the fallback cannot draw it again.
    const int port = state.client_port;
    EXPECT_GE(port, 49152);
    EXPECT_LE(port, 65535);
    EXPECT_EQ(mapper->mapped_port(), port);
    EXPECT_TRUE(gateway.mapping(port));
    // The refused port must leave nothing behind on the gateway.
    EXPECT_FALSE(gateway.mapping(45001));
    EXPECT_EQ(indicator, std::vector<std::string>{"success"});
    // The file learns the port only at the next save.
    EXPECT_EQ(saves, 0);
    const auto log = log_text();
    EXPECT_TRUE(contains(log, "WARNING - Port mapping failed for port 45001\n")) << log;
    EXPECT_TRUE(contains(log, fmt::format("INFO - Port mapping successful for port {}\n", port)));
}

// A port still mapped from before is taken over rather than given up for a random one.
TEST_F(UpnpGatewayTest, StaleMappingIsDeletedAndMadeAgain) {
    test::UpnpGateway gateway;
    // The planted description differs from the mapper's own, so finding "P2P File Sharing" on this
    // port later proves that the entry was replaced and not just left in place.
    gateway.add_mapping(45002, "left by an earlier run");
    test::UpnpGateway::ClientSide client(gateway);
    auto mapper = make_mapper(45002);

    EXPECT_TRUE(mapper->setup_upnp());
    EXPECT_EQ(state.client_port, 45002);
    const auto mapping = gateway.mapping(45002);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->description, "P2P File Sharing");
    const auto log = log_text();
    const auto removed = log.find("INFO - Removed existing mapping for port 45002\n");
    ASSERT_NE(removed, std::string::npos) << log;
    EXPECT_LT(removed, log.find("Port mapping successful for port 45002"));
}

// Here a device answers but grants nothing, neither the configured port nor any random one. The
// set-up still returns true, so the outcome shows in the "partial" indicator and the empty
// mapped_port().
TEST_F(UpnpGatewayTest, GatewayDecliningEveryPortKeepsTheChosenPortAndRemovesNothing) {
    test::UpnpGateway gateway({.firewall_chains = false});
    test::UpnpGateway::ClientSide client(gateway);
    auto mapper = make_mapper(45003);

    EXPECT_TRUE(mapper->setup_upnp());
    EXPECT_FALSE(mapper->mapped_port());
    EXPECT_EQ(indicator, std::vector<std::string>{"partial"});
    // The port was chosen, so it stays for the user to forward by hand.
    EXPECT_EQ(state.client_port, 45003);
    EXPECT_EQ(saves, 0);
    const auto log = log_text();
    std::size_t declined = 0;
    // Each search resumes one character past the last match, so every warning is counted once.
    // Four in total shows that the random attempts stop after a fixed number.
    for (auto at = log.find("WARNING - Port mapping failed for port "); at != std::string::npos;
         at = log.find("WARNING - Port mapping failed for port ", at + 1))
        ++declined;
    EXPECT_EQ(declined, 4u) << log;
    EXPECT_TRUE(contains(log, "WARNING - UPnP failed, attempting random port fallback\n"));

    // With no mapping recorded, removal has nothing to delete and must not log that it did.
    mapper->remove_upnp_mapping();
    EXPECT_FALSE(contains(log_text(), "Removed UPnP mapping"));
}

// The command runs without setup_upnp() before it, so all that it shows it has found out by
// itself.
TEST_F(UpnpGatewayTest, TestCommandShowsTheGatewaysExternalAddress) {
    test::UpnpGateway gateway({.firewall_chains = false});
    test::UpnpGateway::ClientSide client(gateway);
    auto mapper = make_mapper(45004);
    // Starts the record empty, so the exact comparison below sees only what test_upnp() reports.
    indicator.clear();

    mapper->test_upnp();
    const auto boxes = desktop.calls();
    // Fatal on failure, because boxes[0] is read next; it also rules out a second box of any kind.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "info");
    EXPECT_EQ(boxes[0].title, "UPnP Test");
    // The local address depends on the machine running the test, so the expected text takes it
    // from host_name_address(), while the rest is fixed.
    EXPECT_EQ(boxes[0].text, "UPnP test successful!\nExternal IP: 11.22.33.44\nLocal IP: " +
                                 connectivity::host_name_address() + "\nPort mapping working: Yes");
    EXPECT_EQ(indicator, std::vector<std::string>{"success"});
    // The test changes nothing it reports on.
    EXPECT_EQ(state.client_port, 45004);
    EXPECT_EQ(state.external_ip, test::UpnpGateway::wan_address);
    EXPECT_FALSE(mapper->mapped_port());
}

// The network is there but no daemon answers on it. Set-up treats this as a partial success, while
// the test command, asked directly, reports an error.
TEST_F(UpnpGatewayTest, NoDeviceOnTheLanLeavesTheChosenPortUnmapped) {
    test::UpnpGateway lan({.run_daemon = false});
    test::UpnpGateway::ClientSide client(lan);
    auto mapper = make_mapper(45005);

    EXPECT_TRUE(mapper->setup_upnp());
    EXPECT_TRUE(contains(log_text(), "WARNING - No UPnP devices found\n")) << log_text();
    EXPECT_EQ(indicator, std::vector<std::string>{"partial"});

    mapper->test_upnp();
    // Takes the last info box and, below, the last indicator value, since the set-up has already
    // left its "partial" in that list.
    const auto boxes = desktop.calls_of("info");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().title, "UPnP Test");
    EXPECT_EQ(boxes.back().text, "No UPnP devices found on your network");
    EXPECT_EQ(indicator.back(), "error");
}

// The pinhole lets IPv6 traffic through to the client's own address, beside the IPv4 mapping and
// for the same port. One remove_upnp_mapping() call has to close it again.
TEST_F(UpnpGatewayTest, OpensAnIpv6PinholeForThePortAndDeletesItAtTheEnd) {
    test::UpnpGateway gateway;
    test::UpnpGateway::ClientSide client(gateway);
    auto mapper = make_mapper(45007);

    EXPECT_TRUE(mapper->setup_upnp());
    EXPECT_EQ(mapper->pinhole_port(), 45007);
    EXPECT_TRUE(gateway.pinhole_open(45007)) << log_text() << gateway.log();
    // The IPv4 mapping is made as before, and the pinhole leaves the indicator to it.
    EXPECT_TRUE(gateway.mapping(45007));
    EXPECT_EQ(indicator, std::vector<std::string>{"success"});
    EXPECT_TRUE(contains(log_text(),
                         "INFO - IPv6 pinhole successful for port 45007 to "
                         "2001:db8:77::2\n"))
        << log_text();

    mapper->remove_upnp_mapping();
    // The mapper forgets the port and the gateway drops the pinhole; both are checked, as either
    // could happen without the other.
    EXPECT_FALSE(mapper->pinhole_port());
    EXPECT_FALSE(gateway.pinhole_open(45007)) << gateway.log();
    EXPECT_TRUE(
        contains(log_text(), "INFO - Removed IPv6 pinhole for port 45007 using miniupnpc\n"));
}

// A pinhole's lease is short here; the pinhole outlives it only if it is renewed.
TEST_F(UpnpGatewayTest, RenewsThePinholeBeforeItsLeaseRunsOut) {
    // Set the lease before setup_upnp(), which opens the pinhole.
    test::UpnpGateway gateway;
    test::UpnpGateway::ClientSide client(gateway);
    auto mapper = make_mapper(45008);
    // Renewed every 2 s: two renewals outlast the 4 s lease. The gateway counts the lease in
    // whole seconds from the second it was granted in, so it may end up to a second early;
    // an update that comes too late finds no pinhole.
    mapper->set_pinhole_lease(4s);
    ASSERT_TRUE(mapper->setup_upnp());
    ASSERT_TRUE(gateway.pinhole_open(45008)) << log_text() << gateway.log();

    const auto renewed = "INFO - Renewed IPv6 pinhole for port 45008\n";
    // Counts renewals in the log instead of sleeping for a set time. Opened at 0 s, the pinhole
    // would end by 4 s; the renewal at 2 s carries it to about 6 s, and the second comes at about
    // 4 s. The 30 s is only a limit for slow machines.
    ASSERT_TRUE(test::wait_for([&] { return test::count_of(log_text(), renewed) >= 2; }, 30s))
        << log_text() << gateway.log();
    EXPECT_TRUE(gateway.pinhole_open(45008)) << gateway.log();
}

// The whole client: the mapping made at start-up is deleted from the gateway at shutdown.
TEST_F(UpnpGatewayTest, ClientMapsAtStartAndShutdownDeletesTheMapping) {
    test::UpnpGateway gateway;
    test::UpnpGateway::ClientSide client_side(gateway);
    test::Sandbox home;
    // The settings must be on disk before the client is constructed, since it takes its port from
    // them.
    home.write("client_settings.ini", "[Client]\nclient_port = 45006\n");
    ClientOptions options;
    options.working_dir = home.str();
    // A second owner is kept here because options is moved into the client, and the recorded boxes
    // are read afterwards.
    auto desktop_seen = std::make_shared<test::FakeDesktop>();
    options.desktop = desktop_seen;
    // on_closing() has to return to the test, or the checks after it would not run.
    options.exit_process_on_close = false;
    FileExplorerClient client(std::move(options));

    // No wait is needed: the port, the mapping and the pinhole are all in place once the
    // constructor returns.
    EXPECT_EQ(client.state().client_port, 45006);
    EXPECT_EQ(client.state().external_ip, test::UpnpGateway::client_address);
    ASSERT_TRUE(gateway.mapping(45006)) << gateway.log();
    EXPECT_TRUE(gateway.pinhole_open(45006)) << gateway.log();
    EXPECT_EQ(test::part<ui::StatusIndicator>(*client.main_window(), "upnp_indicator").glyph(),
              QStringLiteral("\u2713"));

    // Tools > Test UPnP reaches the gateway through the window's signal.
    Q_EMIT client.main_window()->test_upnp();
    const auto boxes = desktop_seen->calls_of("info");
    // Exactly one also means that start-up itself raised no info box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "UPnP Test");
    EXPECT_TRUE(contains(boxes[0].text, "External IP: 11.22.33.44\n")) << boxes[0].text;

    client.on_closing();
    // The client object still exists here, so the deletion is the work of on_closing() and not of
    // a destructor.
    EXPECT_FALSE(gateway.mapping(45006));
    EXPECT_FALSE(gateway.pinhole_open(45006));
    EXPECT_TRUE(
        contains(log_text(), "INFO - Removed UPnP mapping for port 45006 using miniupnpc\n"));
}

}  // namespace
