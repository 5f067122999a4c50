// The hub's command line: each time-out and cap reaches the setting it names, and a bad
// command line is refused with the usage and status 2.
#include "hub/hub_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using zandrel::hub::HubOptions;
using zandrel::hub::parse_hub_options;

namespace {

// Puts the program name and a security key before the arguments under test, so a refusal comes
// from those arguments and not from a missing key. {"--port", "65536"} is parsed as zandrel-hub
// --security-key k --port 65536.
zandrel::hub::ParsedOptions parsed(std::vector<std::string> args) {
    args.insert(args.begin(), {"zandrel-hub", "--security-key", "k"});
    return parse_hub_options(args);
}

}  // namespace

TEST(HubOptions, EachTimeOutReachesItsSetting) {
    struct Case {
        std::string flag;
        // Reads one field back from the parsed options, which ties each flag to its field in a
        // single table row.
        std::function<double(const HubOptions&)> setting;
    };
    const std::vector<Case> cases = {
        {"--peer-timeout", [](const HubOptions& o) { return o.peer_timeout; }},
        {"--idle-timeout", [](const HubOptions& o) { return o.idle_timeout; }},
        {"--register-timeout", [](const HubOptions& o) { return o.register_timeout; }},
        {"--write-stall-timeout", [](const HubOptions& o) { return o.write_stall_timeout; }},
        {"--search-wait", [](const HubOptions& o) { return o.search_wait; }},
        {"--refusal-delay", [](const HubOptions& o) { return o.refusal_delay; }},
        {"--member-search-window", [](const HubOptions& o) { return o.member_search_window; }},
        {"--foreign-window", [](const HubOptions& o) { return o.foreign_window; }},
        {"--foreign-block", [](const HubOptions& o) { return o.foreign_block; }},
        {"--reachability-interval", [](const HubOptions& o) { return o.reachability_interval; }},
        {"--connect-window", [](const HubOptions& o) { return o.connect_window; }},
        {"--stats-interval", [](const HubOptions& o) { return o.stats_interval; }},
    };
    // Dereferenced without a check, so this relies on a command line with only the key being
    // accepted.
    const HubOptions defaults = *parsed({}).options;
    for (const auto& c : cases) {
        // Both spellings must parse alike: the value as its own argument, and joined to the flag
        // with "=". 0.25 has an exact binary form, so comparing doubles for equality is sound
        // here.
        for (const auto& args : {std::vector<std::string>{c.flag, "0.25"},
                                 std::vector<std::string>{c.flag + "=0.25"}}) {
            const auto out = parsed(args);
            // Must stop the test on failure, because the next line dereferences the options.
            ASSERT_TRUE(out.options) << c.flag << ": " << out.text;
            EXPECT_EQ(c.setting(*out.options), 0.25) << c.flag;
        }
        // Every other time-out keeps its default.
        const HubOptions set = *parsed({c.flag, "0.25"}).options;
        // Catches a flag that also writes a neighbour's field, which the check of its own field
        // alone would let through.
        for (const auto& other : cases) {
            if (other.flag == c.flag) continue;
            EXPECT_EQ(other.setting(set), other.setting(defaults))
                << c.flag << " set " << other.flag;
        }
    }
    // The loop compares settings only with parsed defaults and would pass whatever those are, so
    // these two are pinned by value.
    EXPECT_EQ(defaults.register_timeout, 30.0);
    EXPECT_EQ(defaults.write_stall_timeout, 10.0);
}

TEST(HubOptions, ABadCommandLineIsRefusedWithTheUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // "-1" is taken as the flag's value and then refused with the same words as "soon". 65536 is
    // one more than the highest port, 65535.
    const std::vector<Case> cases = {
        {{"--register-timeout", "-1"}, "--register-timeout: not a number: '-1'"},
        {{"--write-stall-timeout", "soon"}, "--write-stall-timeout: not a number: 'soon'"},
        {{"--idle-timeout"}, "--idle-timeout: expected one argument"},
        {{"--port", "65536"}, "--port: invalid value: '65536'"},
        {{"--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
        {{"--stall-timeout", "1"}, "unrecognized argument: --stall-timeout"},
    };
    for (const auto& c : cases) {
        const auto out = parsed(c.args);
        EXPECT_FALSE(out.options) << c.error;
        EXPECT_EQ(out.exit_status, 2) << c.error;
        // rfind with position 0 can match only at the start, so a result of 0 means the text
        // begins with the usage.
        EXPECT_EQ(out.text.rfind("usage: zandrel-hub", 0), 0u) << out.text;
        // The newline is part of the match, so nothing may follow the expected message on its
        // line.
        EXPECT_NE(out.text.find("zandrel-hub: error: " + c.error + "\n"), std::string::npos)
            << out.text;
    }
    // Calls the parser directly, since parsed() would supply the very key whose absence is tested.
    const auto key = parse_hub_options({"zandrel-hub"});
    EXPECT_EQ(key.exit_status, 2);
    EXPECT_NE(key.text.find("one of --security-key-file or --security-key is required"),
              std::string::npos);
}
