// Free-port search, the reachability check and the help texts.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "base/app_log.h"
#include "connectivity/help_texts.h"
#include "connectivity/port_mapper.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "net/tcp_socket.h"

using namespace zandrel;
using connectivity::PortMapper;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ConnectivityPorts : public ::testing::Test {
  protected:
    void SetUp() override { log::configure((box / "p2p_client.log").string()); }
    void TearDown() override { log::close_file(); }
    std::string log_text() const { return box.read("p2p_client.log"); }

    // A run of `count` consecutive ports that are free right now, all held by listeners.
    std::vector<net::TcpListener> hold_ports(int& first, int count) {
        // The start is drawn at random so that a run blocked by some other program is not tried
        // over and over. It lies well below 49152, where the mapper's own random picks begin.
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 50; ++attempt) {
            first = std::uniform_int_distribution<int>(20000, 30000)(random);
            // Declared inside the loop, so an attempt that meets a busy port lets go of those it
            // already holds before the next one starts.
            std::vector<net::TcpListener> held;
            try {
                for (int p = first; p < first + count; ++p)
                    held.push_back(net::TcpListener::bind("0.0.0.0", p));
                // The ports stay busy only while the caller keeps this vector.
                return held;
            } catch (const net::NetError&) {
            }
        }
        throw std::runtime_error("no run of free ports");
    }

    test::Sandbox box;
    ClientState state;
    test::FakeDesktop desktop;
    // Must stay below state and desktop, which it is built from.
    PortMapper mapper{state, desktop, {}};
};

TEST_F(ConnectivityPorts, SequentialSearchReturnsTheLowestFreePortBelowTheEnd) {
    int first = 0;
    const auto held = hold_ports(first, 3);
    struct Case {
        int end_offset;
        std::optional<int> expected_offset;
    };
    // No random picks: the sequential search alone decides.
    for (const Case& c : {Case{100, 3}, Case{4, 3}, Case{3, std::nullopt}}) {
        // The zero allows no random picks. With first at 20000, ports 20000 to 20002 are held: an
        // end of 20100 or 20004 gives 20003, while an end of 20003 gives nothing, because the end
        // itself is not tried.
        const auto found = mapper.find_available_port(first, first + c.end_offset, 0);
        if (c.expected_offset)
            EXPECT_EQ(found, first + *c.expected_offset) << "end +" << c.end_offset;
        else
            EXPECT_FALSE(found) << "end +" << c.end_offset;
    }
    const auto log = log_text();
    EXPECT_TRUE(
        contains(log, "INFO - Random port selection failed, trying sequential search...\n"));
    EXPECT_TRUE(
        contains(log, fmt::format("INFO - Found available port (sequential): {}\n", first + 3)));
}

TEST_F(ConnectivityPorts, SequentialSearchLooksAtAHundredPortsAtMost) {
    int first = 0;
    const auto held = hold_ports(first, 100);
    // The range goes on for 900 ports beyond the held ones, so finding nothing means that the
    // search stopped at its own limit, not at the end of the range.
    EXPECT_FALSE(mapper.find_available_port(first, first + 1000, 0));
    // The last held port must read as busy, otherwise the hundred would not all have been taken.
    EXPECT_FALSE(PortMapper::is_port_available(first + 99));
}

TEST_F(ConnectivityPorts, RandomPickLandsInTheDynamicRangeOnAFreePort) {
    const auto port = mapper.find_available_port();
    ASSERT_TRUE(port);
    EXPECT_GE(*port, 49152);
    EXPECT_LE(*port, 65535);
    EXPECT_TRUE(PortMapper::is_port_available(*port));
    EXPECT_TRUE(contains(log_text(), fmt::format("INFO - Found available port: {}\n", *port)));
    // The sequential search logs its start, so the absence of the word shows that a random pick
    // succeeded.
    EXPECT_FALSE(contains(log_text(), "sequential"));
}

TEST_F(ConnectivityPorts, ReachabilityCheckConnectsToTheExternalAddressAndPort) {
    // Port 0 lets the system choose a free one. Nobody calls accept: the system completes the
    // connection for a listening socket, which is all the check needs.
    auto listener = net::TcpListener::bind("127.0.0.1", 0);
    const int open_port = listener.port();
    int closed_port = 0;
    {
        // The probe closes at the end of this block, leaving a port number that was free a moment
        // ago and now refuses connections.
        auto probe = net::TcpListener::bind("127.0.0.1", 0);
        closed_port = probe.port();
    }
    struct Case {
        std::string address;
        int port;
        bool reachable;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", open_port, true, "INFO - Port forwarding is working correctly\n"},
        {"127.0.0.1", closed_port, false, "WARNING - Port forwarding may not be working\n"},
        // TCP never connects to a multicast group: an error other than refused or timed out.
        {"224.0.0.1", closed_port, false, "ERROR - Port forwarding check error: "},
    };
    for (const auto& c : cases) {
        // The mapper was built before these values were set, so the check has to read them from
        // state at each call.
        state.external_ip = c.address;
        state.client_port = c.port;
        EXPECT_EQ(mapper.check_port_forwarding(), c.reachable) << c.address << ":" << c.port;
        // The log grows from case to case, so each case looks for a text that the others do not
        // write.
        EXPECT_TRUE(contains(log_text(), c.line)) << c.line;
    }
}

TEST(ConnectivityHelpTexts, UpnpHelpIsIndentedByEightBlanksAndCarriesTheCurrentValues) {
    const connectivity::PortSituation s{"10.0.0.7", "11.22.33.44", 51234};
    struct Case {
        std::string text;
        std::string first_line;
        std::vector<std::string> lines;
        std::string last_line;
        std::size_t line_count;
    };
    const std::vector<Case> cases = {
        {connectivity::upnp_help_text(s),
         "UPnP Setup Information:",
         {"- Login to your router at http://192.168.50.1",
          "- Forward TCP port 51234 to your local IP: 10.0.0.7", "- Local IP: 10.0.0.7",
          "- External IP: 11.22.33.44", "- Port: 51234", "- Check if it's blocking UPnP traffic"},
         "The application will continue to work, but some features might be limited.",
         25},
    };
    const std::string pad(8, ' ');
    for (const auto& c : cases) {
        ASSERT_EQ(c.text.substr(0, 1), "\n");
        // The text ends with a line break and the eight blanks of the next indent, nine characters
        // in all.
        ASSERT_EQ(c.text.substr(c.text.size() - 9), "\n" + pad);
        std::vector<std::string> lines;
        // Takes off the leading line break and those nine characters, ten in total, leaving just
        // the lines between.
        std::istringstream in(c.text.substr(1, c.text.size() - 10));
        for (std::string line; std::getline(in, line);) {
            // An empty line must carry the eight blanks as well. The assertion also stops the test
            // before substr(8) could throw on a shorter line.
            ASSERT_EQ(line.substr(0, 8), pad) << line;
            lines.push_back(line.substr(8));
        }
        EXPECT_EQ(lines.size(), c.line_count);
        EXPECT_EQ(lines.front(), c.first_line);
        EXPECT_EQ(lines.back(), c.last_line);
        EXPECT_EQ(lines[1], "");
        // Values are compared as whole lines, so a port or address followed by stray text would
        // not match.
        for (const auto& expected : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
}

}  // namespace

// The port box names the port and where to forward it, never a loopback address, and the
// hub's verdict once there is one.
TEST(ConnectivityHelpTexts, PortBoxSaysThePortTheLanAddressAndTheHubsVerdict) {
    using connectivity::PortReachability;
    const std::string head = "The router did not open your port by itself (UPnP, NAT-PMP, PCP).\n";
    struct Case {
        connectivity::PortSituation situation;
        std::optional<PortReachability> reachability;
        std::string text;
    };
    // An empty LAN address turns into "this computer". The last field of the situation adds the
    // note about the random choice. Without a verdict only the forwarding advice appears; an
    // unreachable port adds the hub's finding to it, and a reachable one replaces the advice,
    // since nothing is left to forward.
    const std::vector<Case> cases = {
        {{"10.0.0.7", "11.22.33.44", 40001, false},
         std::nullopt,
         head + "Your port: 40001\nTo share files, forward TCP port 40001 on your router to "
                "10.0.0.7."},
        {{"", "11.22.33.44", 40001, false},
         std::nullopt,
         head + "Your port: 40001\nTo share files, forward TCP port 40001 on your router to "
                "this computer."},
        {{"10.0.0.7", "", 58716, true},
         PortReachability::unreachable,
         head + "Your port: 58716 (chosen at random, kept from now on)\nTo share files, forward "
                "TCP port 58716 on your router to 10.0.0.7.\nThe hub could not reach your port: "
                "only members whose own port is open can download from you."},
        {{"10.0.0.7", "", 40001, false},
         PortReachability::reachable,
         head + "Your port: 40001 on 10.0.0.7\nThe hub reached your port: others can download "
                "from you."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(connectivity::port_box_text(c.situation, c.reachability), c.text);

    const auto help = connectivity::upnp_help_text({"", "11.22.33.44", 40001, false});
    EXPECT_NE(help.find("- Forward TCP port 40001 to this computer\n"), std::string::npos) << help;
    // Searches the whole text, so a loopback address may not stand in for the unknown LAN address
    // on any line.
    EXPECT_EQ(help.find("127."), std::string::npos) << help;
}
