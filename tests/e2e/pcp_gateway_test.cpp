// The port mapping through PCP where neither UPnP nor NAT-PMP maps the port: miniupnpd in
// namespaces of the test's own answering PCP only, and a responder of the test's own that
// answers from the wrong place or for another mapping.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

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

using PcpGatewayTest = test::GatewayMapperFixture;

TEST_F(PcpGatewayTest, MapsThePortWhereNeitherUpnpNorNatPmpAnswersAndDeletesItAtTheEnd) {
    test::UpnpGateway gateway({.pcp_only = true});
    test::UpnpGateway::ClientSide client(gateway);
    auto mapper = make_mapper(45030);

    EXPECT_TRUE(mapper->setup_upnp());
    EXPECT_EQ(state.client_port, 45030);
    EXPECT_EQ(mapper->mapped_port(), 45030);
    EXPECT_EQ(indicator, std::vector<std::string>{"success"});
    EXPECT_TRUE(gateway.forwards(45030)) << log_text() << gateway.log();
    auto log = log_text();
    EXPECT_TRUE(contains(log, "WARNING - NAT-PMP mapping failed for port 45030: ")) << log;
    EXPECT_TRUE(contains(log, "INFO - Port mapping successful for port 45030\n")) << log;
    EXPECT_FALSE(contains(log, "random port fallback")) << log;
    // The gateway speaks PCP, so it is asked for the IPv6 pinhole too.
    EXPECT_EQ(mapper->pinhole_port(), 45030);
    EXPECT_TRUE(gateway.pinhole_open(45030)) << log << gateway.log();
    EXPECT_TRUE(contains(log,
                         "INFO - IPv6 pinhole successful for port 45030 to 2001:db8:77::2 "
                         "using PCP\n"))
        << log;

    mapper->remove_upnp_mapping();
    EXPECT_FALSE(mapper->mapped_port());
    EXPECT_FALSE(mapper->pinhole_port());
    EXPECT_FALSE(gateway.forwards(45030)) << gateway.log();
    EXPECT_FALSE(gateway.pinhole_open(45030)) << gateway.log();
    EXPECT_TRUE(contains(log_text(), "INFO - Removed PCP mapping for port 45030\n"));
    EXPECT_TRUE(contains(log_text(), "INFO - Removed PCP IPv6 pinhole for port 45030\n"));
}

// With a lease of a few seconds the mapping outlives several leases only if it is renewed.
TEST_F(PcpGatewayTest, RenewsTheMappingBeforeItsLeaseRunsOut) {
    test::UpnpGateway gateway({.pcp_only = true});
    test::UpnpGateway::ClientSide client(gateway);
    // Renewed every second: three renewals outlast the 2 s lease.
    auto mapper = make_mapper(45031, {.lifetime = 2s, .answer_wait = 1000ms});
    ASSERT_TRUE(mapper->setup_upnp());

    const auto renewed = "INFO - Renewed PCP mapping for port 45031\n";
    const auto renewed6 = "INFO - Renewed PCP IPv6 pinhole for port 45031\n";
    ASSERT_TRUE(test::wait_for(
        [&] {
            const auto log = log_text();
            return test::count_of(log, renewed) >= 3 && test::count_of(log, renewed6) >= 3;
        },
        30s))
        << log_text() << gateway.log();
    EXPECT_TRUE(gateway.forwards(45031)) << gateway.log();
    EXPECT_TRUE(gateway.pinhole_open(45031)) << gateway.log();
    EXPECT_EQ(indicator.back(), "success");
}

// The whole client: green at start-up, the mapping gone after shutdown.
TEST_F(PcpGatewayTest, ClientMapsAtStartAndShutdownDeletesTheMapping) {
    test::UpnpGateway gateway({.pcp_only = true});
    test::UpnpGateway::ClientSide client_side(gateway);
    test::Sandbox home;
    home.write("client_settings.ini", "[Client]\nclient_port = 45032\n");
    ClientOptions options;
    options.working_dir = home.str();
    options.desktop = std::make_shared<test::FakeDesktop>();
    options.exit_process_on_close = false;
    FileExplorerClient client(std::move(options));

    EXPECT_EQ(client.state().client_port, 45032);
    EXPECT_TRUE(gateway.forwards(45032)) << gateway.log();
    EXPECT_TRUE(gateway.pinhole_open(45032)) << gateway.log();
    EXPECT_EQ(test::part<ui::StatusIndicator>(*client.main_window(), "upnp_indicator").glyph(),
              QStringLiteral("\u2713"));

    client.on_closing();
    EXPECT_FALSE(gateway.forwards(45032)) << gateway.log();
    EXPECT_FALSE(gateway.pinhole_open(45032)) << gateway.log();
    EXPECT_TRUE(contains(log_text(), "INFO - Removed PCP mapping for port 45032\n"));
}

// Answers every PCP MAP request to the gateway's port with a success, written as a server
// would, except for what `fault` changes.
enum class Fault { none, other_nonce, other_address, other_port };

class Responder {
  public:
    Responder(const test::UpnpGateway& gateway, Fault fault) : fault_(fault) {
        test::UpnpGateway::GatewaySide side(gateway);
        listen_ = bound_socket(test::UpnpGateway::lan_address, 5351);
        if (fault == Fault::other_address) {
            gateway.add_lan_address(stranger_address);
            answer_ = bound_socket(stranger_address, 5351);
        } else if (fault == Fault::other_port) {
            answer_ = bound_socket(test::UpnpGateway::lan_address, 5352);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
        if (answer_ >= 0) ::close(answer_);
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    int answered() const { return answered_; }

  private:
    static constexpr const char* stranger_address = "10.77.0.3";

    static int bound_socket(const char* address, int port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &at.sin_addr);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
            throw std::runtime_error("the test responder cannot bind");
        return fd;
    }

    void serve() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            std::array<uint8_t, 1100> m{};
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const auto n = ::recvfrom(listen_, m.data(), m.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &size);
            // Only PCP MAP requests; NAT-PMP requests (version 0) go unanswered.
            if (n != 60 || m[0] != 2 || m[1] != 1) continue;
            m[1] = 0x81;  // a response to MAP
            m[3] = 0;     // SUCCESS; the requested lifetime stays in bytes 4-7
            std::fill(m.begin() + 8, m.begin() + 24, uint8_t{0});
            m[24 + 18] = m[24 + 16];  // the external port is the internal one
            m[24 + 19] = m[24 + 17];
            const std::array<uint8_t, 16> external{0, 0, 0,    0,    0,  0,  0,  0,
                                                   0, 0, 0xff, 0xff, 11, 22, 33, 44};
            std::copy(external.begin(), external.end(), m.begin() + 24 + 20);
            if (fault_ == Fault::other_nonce) m[24] ^= 0x01;
            ++answered_;  // before the client, woken by the answer, reads the count
            ::sendto(answer_ >= 0 ? answer_ : listen_, m.data(), 60, 0,
                     reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    Fault fault_;
    int listen_ = -1;
    int answer_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

struct ForeignAnswerCase {
    const char* name;
    Fault fault;
    bool mapped;
    int port;
};

class PcpForeignAnswerTest : public test::GatewayMapperFixture,
                             public ::testing::WithParamInterface<ForeignAnswerCase> {};

// Anyone on the LAN can send datagrams to the client's port: only the gateway's answer to the
// request made counts. The fair responder shows that the others fail for their fault alone.
TEST_P(PcpForeignAnswerTest, AnswersFromElsewhereOrForAnotherMappingAreIgnored) {
    const auto& c = GetParam();
    test::UpnpGateway lan({.run_daemon = false});
    Responder responder(lan, c.fault);
    test::UpnpGateway::ClientSide client(lan);
    auto mapper = make_mapper(c.port, {.lifetime = 3600s, .answer_wait = 600ms});

    // PCP alone: the chain around it (the UPnP search, NAT-PMP, the fallback after a failure)
    // has tests of its own.
    EXPECT_EQ(mapper->setup_pcp(), c.mapped);
    EXPECT_GE(responder.answered(), 1);
    EXPECT_EQ(mapper->mapped_port().has_value(), c.mapped) << log_text();
    EXPECT_EQ(indicator,
              c.mapped ? std::vector<std::string>{"success"} : std::vector<std::string>{});
    const auto failed = fmt::format(
        "WARNING - PCP mapping failed for port {}: the gateway did not answer (", c.port);
    EXPECT_EQ(contains(log_text(), failed), !c.mapped) << log_text();
    mapper->remove_upnp_mapping();
}

INSTANTIATE_TEST_SUITE_P(
    PcpGatewayTest, PcpForeignAnswerTest,
    ::testing::Values(ForeignAnswerCase{"Fair", Fault::none, true, 45033},
                      ForeignAnswerCase{"AnotherNonce", Fault::other_nonce, false, 45034},
                      ForeignAnswerCase{"AnotherAddress", Fault::other_address, false, 45035},
                      ForeignAnswerCase{"AnotherSourcePort", Fault::other_port, false, 45036}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
