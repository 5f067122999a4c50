// The hub's search over a member's server connection: what a request must hold for the client
// to take it, and the reply's wire form.
#include "wire/search_request_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace zandrel;
using wire::Json;

// The texts go through the JSON parser first, so each is valid JSON and what differs is the shape:
// the command, a whole id that is not negative, and a query in text.
TEST(SearchRequestMessage, OnlyAWellFormedRequestIsTaken) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<unsigned long long> id;  // nothing: not taken
        std::string query;
    };
    // 18446744073709551615 is 2^64 - 1, the top of an unsigned 64-bit id; read as a signed number
    // or a double it would not come back exact. An empty query is still a request.
    const std::vector<Case> cases = {
        {"as our hub sends it", R"({"command": "search_request", "request_id": 41, "query": "a"})",
         41, "a"},
        {"the largest id",
         R"({"command": "search_request", "request_id": 18446744073709551615, )"
         R"("query": ""})",
         18446744073709551615ull, ""},
        {"a negative id", R"({"command": "search_request", "request_id": -1, "query": "a"})",
         std::nullopt, ""},
        {"an id in text", R"({"command": "search_request", "request_id": "41", "query": "a"})",
         std::nullopt, ""},
        {"a fractional id", R"({"command": "search_request", "request_id": 4.5, "query": "a"})",
         std::nullopt, ""},
        {"no query", R"({"command": "search_request", "request_id": 41})", std::nullopt, ""},
        {"a query that is no text",
         R"({"command": "search_request", "request_id": 41, "query": 7})", std::nullopt, ""},
        {"another command", R"({"command": "search", "request_id": 41, "query": "a"})",
         std::nullopt, ""},
        {"no object", R"([41, "a"])", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto request = wire::read_search_request(Json::parse(c.text));
        // Stops here on a mismatch, so past the next line both the request and the expected id are
        // there to be read.
        ASSERT_EQ(request.has_value(), c.id.has_value()) << c.what;
        if (!request) continue;
        EXPECT_EQ(request->request_id, *c.id) << c.what;
        EXPECT_EQ(request->query, c.query) << c.what;
    }
}

TEST(SearchRequestMessage, TheReplyCarriesTheAnswerAfterItsIdAndKeepsBoth) {
    // An answer that names a command or id of its own cannot redirect the reply.
    const Json answer{{"status", "success"},
                      {"files", Json::array()},
                      {"command", "register"},
                      {"request_id", 9}};
    // The answer's register and 9 are dropped, while status and files follow the reply's own two
    // members in their order.
    const Json reply = wire::make_search_reply(41, answer);
    EXPECT_EQ(wire::dumps(reply),
              R"({"command": "search_reply", "request_id": 41, "status": "success", "files": []})");
    EXPECT_TRUE(wire::is_search_reply(reply));
    EXPECT_EQ(wire::search_reply_id(reply), 41u);
    // A negative id gives none; wrapped to unsigned, -41 would name some other request.
    EXPECT_EQ(
        wire::search_reply_id(Json::parse(R"({"command": "search_reply", "request_id": -41})")),
        std::nullopt);
    // The same form the first case above is read from, with the members in the order written.
    EXPECT_EQ(wire::dumps(wire::make_search_request({41, "plans"})),
              R"({"command": "search_request", "request_id": 41, "query": "plans"})");
}
