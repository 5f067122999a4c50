// PCP MAP messages: the request as a server reads it, and every way a datagram can fail to be
// the answer to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "connectivity/pcp_message.h"

using namespace zandrel::connectivity;

namespace {

pcp::MapRequest sample_request() {
    pcp::MapRequest r;
    r.client_address = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 77, 0, 2};
    r.internal_port = 45000;
    r.suggested_port = 45000;
    r.lifetime = 3600;
    for (std::size_t i = 0; i < r.nonce.size(); ++i) r.nonce[i] = static_cast<uint8_t>(0xa0 + i);
    return r;
}

// A server's success answer to sample_request(), byte by byte.
std::vector<uint8_t> fair_answer() {
    // clang-format off
    return {
        2, 0x81, 0, 0,                      // version, response to MAP, result SUCCESS
        0, 0, 0x0e, 0x10,                   // lifetime 3600
        0, 0, 0, 7,                         // epoch
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // reserved
        0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab,  // nonce
        6, 0, 0, 0,                         // TCP
        0xaf, 0xc8, 0xaf, 0xc9,             // internal port 45000, external 45001
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 11, 22, 33, 44};  // ::ffff:11.22.33.44
    // clang-format on
}

}  // namespace

TEST(PcpMessage, MapRequestCarriesEveryFieldWhereTheServerReadsIt) {
    const auto m = pcp::encode_map_request(sample_request());
    // clang-format off
    const std::vector<uint8_t> expected = {
        2, 1, 0, 0,                         // version, MAP request
        0, 0, 0x0e, 0x10,                   // lifetime 3600
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 77, 0, 2,  // client ::ffff:10.77.0.2
        0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab,  // nonce
        6, 0, 0, 0,                         // TCP
        0xaf, 0xc8, 0xaf, 0xc8,             // internal port 45000, suggested the same
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};  // any IPv4 address
    // clang-format on
    EXPECT_EQ(m, expected);

    // An IPv6 client travels as it is, and asks for any IPv6 address: ::, not ::ffff:0.0.0.0.
    auto six = sample_request();
    six.client_address = {0x20, 0x01, 0x0d, 0xb8, 0, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const auto m6 = pcp::encode_map_request(six);
    EXPECT_TRUE(std::equal(six.client_address.begin(), six.client_address.end(), m6.begin() + 8));
    EXPECT_TRUE(std::all_of(m6.begin() + 44, m6.end(), [](uint8_t b) { return b == 0; }));
}

TEST(PcpMessage, FairAnswerIsReadAndAnyOtherDatagramIsNot) {
    const auto fair = pcp::decode_map_response(fair_answer(), sample_request());
    ASSERT_TRUE(fair);
    EXPECT_EQ(fair->result, 0);
    EXPECT_EQ(fair->lifetime, 3600u);
    EXPECT_EQ(fair->external_port, 45001);

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    const std::vector<Case> cases = {
        {"cut short", [](auto& m) { m.resize(56); }},
        {"not whole words", [](auto& m) { m.push_back(0); }},
        {"longer than any PCP message", [](auto& m) { m.resize(1104); }},
        {"NAT-PMP's version", [](auto& m) { m[0] = 0; }},
        {"a request, not a response", [](auto& m) { m[1] = 0x01; }},
        {"the PEER opcode", [](auto& m) { m[1] = 0x82; }},
        {"another nonce", [](auto& m) { m[35] ^= 1; }},
        {"UDP, not TCP", [](auto& m) { m[36] = 17; }},
        {"another internal port", [](auto& m) { m[41] = 0xc9; }},
    };
    for (const auto& c : cases) {
        auto m = fair_answer();
        c.change(m);
        EXPECT_FALSE(pcp::decode_map_response(m, sample_request())) << c.name;
    }
}

TEST(PcpMessage, RefusalIsReadWithItsName) {
    auto m = fair_answer();
    m[3] = 2;
    const auto refused = pcp::decode_map_response(m, sample_request());
    ASSERT_TRUE(refused);
    EXPECT_EQ(pcp::result_text(refused->result), "NOT_AUTHORIZED");
    EXPECT_EQ(pcp::result_text(200), "PCP result 200");
}

// The same nonce names the mapping in every request: a map's answer that came twice, or late,
// must not pass for a delete's, nor a delete's for a map's, or a refused delete would read as
// done. A success of a delete grants no lifetime; a success of a map grants some.
TEST(PcpMessage, AMapsSuccessAndADeletesSuccessAreNotTakenForEachOther) {
    auto deletion = sample_request();
    deletion.lifetime = 0;
    deletion.suggested_port = 0;
    auto deleted = fair_answer();
    std::fill(deleted.begin() + 4, deleted.begin() + 8, uint8_t{0});

    EXPECT_FALSE(pcp::decode_map_response(fair_answer(), deletion)) << "a map's success";
    EXPECT_FALSE(pcp::decode_map_response(deleted, sample_request())) << "a delete's success";
    const auto done = pcp::decode_map_response(deleted, deletion);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->result, 0);
    // A refusal answers either: its lifetime says how long the refusal holds.
    auto refused = fair_answer();
    refused[3] = 2;
    EXPECT_TRUE(pcp::decode_map_response(refused, deletion));
}
