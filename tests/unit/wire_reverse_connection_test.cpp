// What the sharer takes from the hub's push and the downloader from a hello: only numeric
// addresses (never a name to resolve), ports in range and tokens of the one form.
#include <gtest/gtest.h>

#include "wire/reverse_connection.h"

using namespace zandrel;
using wire::Json;

namespace {

// The one accepted form: 32 hexadecimal digits in lower case.
const std::string token = "0123456789abcdef0123456789abcdef";

TEST(WireReverseConnection, APushIsTakenOnlyWithANumericAddressAPortAndAToken) {
    struct Case {
        const char* what;
        // Held as Json and not as text and number, so that a case can give a value of the wrong
        // type, such as the port "40001".
        Json address, port, token;
        bool taken;
    };
    // Each refused case differs from the IPv4 one in a single field, so a failure points at the
    // check that let it through. The port's cases sit just outside its range of 1 to 65535, and
    // substr(1) leaves a token of 31 digits.
    const Case cases[] = {
        {"IPv4", "198.51.100.7", 40001, token, true},
        {"IPv6", "2001:db8::5", 40001, token, true},
        {"a host name", "files.example", 40001, token, false},
        {"an address with a port", "198.51.100.7:80", 40001, token, false},
        {"no address", "", 40001, token, false},
        {"port 0", "198.51.100.7", 0, token, false},
        {"a port past 65535", "198.51.100.7", 65536, token, false},
        {"a port as text", "198.51.100.7", "40001", token, false},
        {"a short token", "198.51.100.7", 40001, token.substr(1), false},
        {"capitals in the token", "198.51.100.7", 40001, "0123456789ABCDEF0123456789abcdef", false},
    };
    for (const auto& c : cases) {
        const Json push{{"command", "connect_to_me"},
                        {"address", c.address},
                        {"port", c.port},
                        {"token", c.token}};
        EXPECT_EQ(wire::read_connect_request(push).has_value(), c.taken) << c.what;
    }
}

// There are three results to tell apart: the token, "" for a hello whose token is malformed or
// missing, and no value for a message that is not a hello.
TEST(WireReverseConnection, AHelloWithATokenOfAnotherFormMatchesNothing) {
    EXPECT_EQ(wire::read_connect_hello(wire::make_connect_hello(token)), token);
    EXPECT_EQ(wire::read_connect_hello(Json{{"command", "connect_hello"}, {"token", "../x"}}), "");
    EXPECT_EQ(wire::read_connect_hello(Json{{"command", "connect_hello"}}), "");
    EXPECT_FALSE(wire::read_connect_hello(Json{{"command", "download"}, {"token", token}}));
    // Ties the generator to the check: a token made here must be one the other side accepts.
    EXPECT_TRUE(wire::is_connection_token(wire::random_connection_token()));
}

TEST(WireReverseConnection, ARefusalsWaitIsTakenOnlyWithinAnHour) {
    struct Case {
        Json retry_after;
        std::optional<long long> taken;
    };
    // The edges are 1 and 3600 seconds. Outside them, or as text, the wait is dropped while the
    // refusal itself is still read.
    for (const auto& c :
         {Case{1, 1}, Case{3600, 3600}, Case{0, std::nullopt}, Case{3601, std::nullopt},
          Case{-5, std::nullopt}, Case{"10", std::nullopt}}) {
        Json refusal = wire::make_connect_refused(token, "Too many");
        refusal["retry_after"] = c.retry_after;
        const auto read = wire::read_connect_refused(refusal);
        ASSERT_TRUE(read) << c.retry_after.dump();
        EXPECT_EQ(read->retry_after, c.taken) << c.retry_after.dump();
    }
}

}  // namespace
