// What the user is told of the server's check of this client's port, and how the hub's push
// and the marks in the user list are read, whatever a hub sends.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "connectivity/reachability_text.h"
#include "server/users_list.h"
#include "wire/reachability_message.h"

using namespace zandrel;
using wire::Json;
using wire::ReachabilityReport;

// With an empty contains the whole tooltip must equal starts_with; otherwise it must begin with
// that line and hold the advice too. The client's own address goes in beside the report because
// the advice names the LAN address to forward to.
TEST(Reachability, TheTooltipSaysWhatTheServerFoundAndWhatToDo) {
    const ReachabilityReport reachable{true, "198.51.100.7", 40001, ""};
    const ReachabilityReport refused{false, "198.51.100.7", 40001, "connection refused"};
    const ReachabilityReport hostile{false, "198.51.100.7", 40001, "no\nanswer\x1b[2J"};
    struct Case {
        const char* what;
        std::optional<ReachabilityReport> report;
        std::string local_ip;
        std::string starts_with;
        std::string contains;  // empty: the line alone
    };
    const std::vector<Case> cases = {
        {"nothing said yet", std::nullopt, "192.168.1.20", "", ""},
        {"reachable", reachable, "192.168.1.20", "Others can download from you", ""},
        {"refused, LAN address known", refused, "192.168.1.20",
         "Others cannot reach your port 40001: connection refused\n",
         "Forward TCP port 40001 on your router to 192.168.1.20"},
        {"refused, only loopback known", refused, "127.0.0.1",
         "Others cannot reach your port 40001: connection refused\n",
         "Forward TCP port 40001 on your router to this computer"},
        {"a reason with control characters", hostile, "192.168.1.20",
         "Others cannot reach your port 40001: no\\nanswer\\u001b[2J\n", "Forward TCP port"},
    };
    for (const auto& c : cases) {
        const std::string tip =
            connectivity::reachability_tooltip(c.report, {c.local_ip, "203.0.113.9", 40001});
        EXPECT_TRUE(tip.starts_with(c.starts_with)) << c.what << ": " << tip;
        // An empty starts_with matches any text, so for the case without a report this equality
        // does the work: the tooltip must be empty.
        if (c.contains.empty())
            EXPECT_EQ(tip, c.starts_with) << c.what;
        else
            EXPECT_NE(tip.find(c.contains), std::string::npos) << c.what << ": " << tip;
        EXPECT_EQ(tip.find("127.0.0.1"), std::string::npos) << c.what;
    }
}

TEST(Reachability, OnlyAWellFormedPushIsTakenAsAReport) {
    const auto read = [](const std::string& text) {
        return wire::read_reachability(Json::parse(text));
    };
    const auto full = read(
        R"({"command": "reachability", "reachable": false, "address": "198.51.100.7", "port": 40001, "reason": "no answer in time"})");
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->reachable);
    EXPECT_EQ(full->address, "198.51.100.7");
    EXPECT_EQ(full->port, 40001);
    EXPECT_EQ(full->reason, "no answer in time");
    // What we write reads back the same.
    const ReachabilityReport sent{true, "198.51.100.7", 40001, ""};
    const auto back = wire::read_reachability(wire::make_reachability(sent));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->reachable);
    EXPECT_EQ(back->port, 40001);
    // An empty reason is left out of the message, and the reading above still took it as a report.
    EXPECT_FALSE(wire::make_reachability(sent).contains("reason"));

    // reachable must be there as a JSON boolean, so "yes" and 1 fail, and the message must be an
    // object whose command is reachability; the same name under type does not count.
    for (const char* not_a_report : {
             R"({"command": "reachability"})",
             R"({"command": "reachability", "reachable": "yes"})",
             R"({"command": "reachability", "reachable": 1})",
             R"({"type": "reachability", "reachable": true})",
             R"({"command": "user_list", "reachable": true})",
             R"([{"command": "reachability", "reachable": true}])",
         })
        EXPECT_FALSE(read(not_a_report)) << not_a_report;
    // Odd members read as unknown instead of failing the report.
    for (const char* odd_port : {R"(0)", R"(70000)", R"(-1)", R"("40001")", R"(4.5)"}) {
        // The port must be a whole number that TCP allows: 70000 is past 65535, and neither
        // "40001" as text nor 4.5 is converted. Such a port reads as 0, and the number 7 as reason
        // reads as empty text.
        const auto r =
            read(std::string(R"({"command": "reachability", "reachable": false, "port": )") +
                 odd_port + R"(, "reason": 7})");
        ASSERT_TRUE(r) << odd_port;
        EXPECT_EQ(r->port, 0) << odd_port;
        EXPECT_EQ(r->reason, "") << odd_port;
    }
}

TEST(Reachability, TheUserListNamesOnlyMembersMarkedUnreachable) {
    const Json users = Json::parse(R"([
        {"nickname": "ann", "peer_id": "aaaa0001", "reachable": false},
        {"nickname": "bob", "peer_id": "bbbb0002"},
        {"nickname": "cid", "peer_id": "cccc0003", "reachable": true},
        {"nickname": "dee", "peer_id": "dddd0004", "reachable": "false"},
        {"nickname": "eve", "reachable": false},
        {"nickname": "fay", "peer_id": 7, "reachable": false},
        "gus"
    ])");
    // ann alone has both a boolean false and a text peer_id. bob has no mark, cid is reachable,
    // dee's mark is text, eve has no id, fay's id is a number and gus is no object; they are
    // passed over without failing the list.
    EXPECT_EQ(server::unreachable_peer_ids(users), (std::set<std::string>{"aaaa0001"}));
    EXPECT_TRUE(server::unreachable_peer_ids(Json::object()).empty());
}
