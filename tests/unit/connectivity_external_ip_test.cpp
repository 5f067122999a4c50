// The external address lookup against IP-echo services on loopback, and its fallbacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "base/app_log.h"
#include "connectivity/external_address.h"
#include "fixtures/http_server.h"
#include "fixtures/loopback_env.h"
#include "fixtures/sandbox.h"
#include "net/tcp_socket.h"

using namespace zandrel;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using test::ScopedEnv;

// Nothing listens at this address, so a lookup there fails without leaving the machine.
std::string closed_url() { return test::closed_loopback_url("/ip"); }

class ExternalAddress : public ::testing::Test {
  protected:
    void SetUp() override { log::configure((box / "p2p_client.log").string()); }
    // Closes the log before the fixture's members, the sandbox among them, are destroyed.
    void TearDown() override { log::close_file(); }
    std::string log_text() const { return box.read("p2p_client.log"); }
    test::Sandbox box;
};

TEST_F(ExternalAddress, FirstServiceAnsweringWithStatus200Wins) {
    test::HttpServer failing, answering, unused;
    // The body is a well-formed address, so only the status 500 can rule it out.
    failing.set_route("/ip", test::text_route("11.22.33.99\n", 500));
    // The blanks and the line end around the address must be trimmed from the result.
    answering.set_route("/ip", test::text_route(" \t11.22.33.44\r\n"));
    unused.set_route("/ip", test::text_route("11.22.33.55"));
    // The list is separated by commas and tried from left to right.
    ScopedEnv env_ip("ZANDREL_IP_ECHO_URLS", fmt::format("{},{},{}", failing.url("/ip"),
                                                         answering.url("/ip"), unused.url("/ip")));

    EXPECT_EQ(connectivity::get_external_ip(), "11.22.33.44");
    // One request each shows that a failed service is not asked again; the zero for the third
    // shows that the search ends at the first good answer.
    EXPECT_EQ(failing.request_count("/ip"), 1u);
    EXPECT_EQ(answering.request_count("/ip"), 1u);
    EXPECT_EQ(unused.request_count("/ip"), 0u);
    const auto log = log_text();
    EXPECT_TRUE(contains(log, "INFO - External IP detected: 11.22.33.44\n")) << log;
    // A service that fails leaves no line of its own.
    EXPECT_EQ(log.find("500"), std::string::npos) << log;
}

TEST_F(ExternalAddress, WithoutAnyServiceFallsBackToTheOutgoingInterface) {
    ScopedEnv env_ip("ZANDREL_IP_ECHO_URLS",
                     fmt::format("{},{},{}", closed_url(), closed_url(), closed_url()));
    // Probing a route to loopback selects the loopback interface, so the expected address is the
    // same on any machine.
    ScopedEnv env_route("ZANDREL_ROUTE_PROBE_ADDRESS", "127.0.0.1");

    EXPECT_EQ(connectivity::get_external_ip(), "127.0.0.1");
    EXPECT_TRUE(contains(log_text(), "INFO - Using local IP as fallback: 127.0.0.1\n"))
        << log_text();
}

TEST_F(ExternalAddress, WithoutARouteFallsBackToTheHostNamesAddress) {
    // An empty list leaves no service to ask, so the lookup goes straight on to its fallbacks.
    ScopedEnv env_ip("ZANDREL_IP_ECHO_URLS", "");
    // Nothing but loopback exists here, so no interface leads to a public address.
    ScopedEnv env_route("ZANDREL_ROUTE_PROBE_ADDRESS", "11.22.33.44");

    // This address depends on the machine, so it is asked for rather than written down.
    const auto expected = connectivity::host_name_address();
    EXPECT_EQ(connectivity::get_external_ip(), expected);
    const auto log = log_text();
    // The missing route is logged as an error, yet the call still returns an address.
    EXPECT_TRUE(contains(log, "ERROR - Error getting external IP: ")) << log;
    EXPECT_TRUE(contains(log, "INFO - Using hostname IP as final fallback: " + expected + "\n"));
}

}  // namespace
