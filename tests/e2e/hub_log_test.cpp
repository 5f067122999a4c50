// The real hub's log under attack and under load: no text from outside starts a line of its own
// or reaches a terminal raw, join and leave churn is folded into counts, and a log file of its
// own is rotated at its size cap.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/search_server.h"
#include "fixtures/wait_for.h"
#include "wire/server_messages.h"

using namespace zandrel;
using namespace std::chrono_literals;
using test::RawClient;
using wire::Json;

namespace {

const std::regex record_start(
    R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - Zandrel - (INFO|WARNING|ERROR) - .*)");

// A text that would write a line of its own, clear the screen, set the clipboard and turn the
// rest of the line around: ESC and BEL, the C1 CSI as a character and as a lone byte (which
// the wire carries as the escape \udc9b), and the right-to-left override.
std::string forged(const std::string& tag) {
    return tag + "\n2027-01-01 00:00:00,000 - Zandrel - INFO - forged\r\x1b[2J" +
           "\x1b]52;c;Zm9yZ2Vk\x07" + "\xc2\x9b" + "2J" + "\xe2\x80\xae" + "\x9b" + "31m";
}

// The forged text as a log line shows it.
std::string shown(const std::string& tag) {
    return tag + "\\n2027-01-01 00:00:00,000 - Zandrel - INFO - forged\\r\\u001b[2J";
}

// What a line must never hold raw.
bool holds_raw_control(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7f || c == 0x9b) return true;
        const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
        if (c == 0xc2 && next >= 0x80 && next <= 0x9f) return true;
    }
    return line.find("\xe2\x80\xae") != std::string::npos;
}

// The count in each line that says how many lines of this kind were left out.
std::size_t left_out(const test::HubProcess& hub, const std::string& kind) {
    std::size_t total = 0;
    for (const auto& line : hub.lines_with(fmt::format("more lines like \"{}\"", kind))) {
        const auto at = line.text.rfind(" - ", line.text.find(" more lines like"));
        total += std::stoul(line.text.substr(at + 3));
    }
    return total;
}

}  // namespace

TEST(HubLog, NoTextFromOutsideStartsALineOrReachesATerminalRaw) {
    test::HubProcess hub;  // logs every command, with the list version a member holds
    // A peer that holds more matches than a search keeps, so the hub logs the query.
    Json matches = Json::array();
    for (int i = 0; i < 100001; ++i) matches.push_back(Json::object());
    test::ScriptedSearchServer peer(
        {{wire::dumps(Json{{"status", "success"}, {"files", std::move(matches)}})}});
    RawClient alice(hub), bob(hub);
    ASSERT_EQ(test::registered(alice, hub, "aaaa0001", "alice", peer.port())["status"], "success");
    ASSERT_EQ(test::registered(bob, hub, "bbbb0002", "bob")["status"], "success");

    struct Attack {
        std::string member;
        std::function<void(const std::string& text)> send;
    };
    const std::vector<Attack> attacks = {
        {"command",
         [&](const std::string& text) {
             alice.send(Json{{"command", text}});
         }},
        {"to",
         [&](const std::string& text) {
             alice.send(wire::make_private_message("alice", text, "hi"));
         }},
        {"list_version",
         [&](const std::string& text) {
             alice.send(Json{{"command", "get_user_list"}, {"list_version", text}});
         }},
        {"query",
         [&](const std::string& text) {
             auto s = net::TcpSocket::connect(hub.host(), hub.port(), 5);
             s.set_timeout(30);
             s.send_all(wire::dumps(
                 Json{{"command", "search"}, {"query", text}, {"peer_id", "bbbb0002"}}));
             EXPECT_EQ(test::read_search_reply(s)["status"], "success");
         }},
    };
    for (const auto& attack : attacks) {
        attack.send(forged(attack.member + "-tag"));
        EXPECT_TRUE(hub.wait_for_line(shown(attack.member + "-tag"))) << attack.member;
    }
    // An identity is logged when the hub takes it, so only a registration it accepts must show.
    RawClient mallory(hub);
    mallory.send(wire::make_register(forged("peer_id-tag"), "mallory", 40001, "", {}, hub.key()));
    if (mallory.next()["status"] == "success") {
        EXPECT_TRUE(hub.wait_for_line(shown("peer_id-tag")));
    }

    for (const auto& line : hub.lines()) {
        EXPECT_TRUE(std::regex_match(line.text, record_start)) << line.text;
        EXPECT_NE(line.text.rfind("2027-01-01", 0), 0u) << line.text;
        EXPECT_FALSE(holds_raw_control(line.text)) << line.text;
    }
}

TEST(HubLog, JoinAndLeaveChurnIsFoldedIntoCounts) {
    test::HubProcess::Options options;
    options.fold_repeats = true;  // at the hub's default
    options.extra_args = {"--max-per-address", "1000"};
    test::HubProcess hub(options);  // and logs every command besides
    const std::size_t before = hub.lines().size();
    constexpr int workers = 8, most_joins = 12000;
    std::atomic<int> next{0}, joins{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < most_joins && std::chrono::steady_clock::now() < start + 10s;
                 i = next++) {
                RawClient c(hub);  // leaves when it goes out of scope
                if (test::registered(c, hub, fmt::format("{:08x}", i), fmt::format("c{}", i))
                        .value("status", "") == "success")
                    ++joins;
            }
        });
    for (auto& t : threads) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(joins, 1000) << "too little churn to show anything";

    // Every join is in the log: as its own line, or counted in one that says how many more.
    const auto accounted = [&] {
        return hub.lines_with("Registered c").size() +
               left_out(hub, "Registered {} ({}) from {}, port {}");
    };
    EXPECT_TRUE(test::wait_for([&] { return accounted() == static_cast<std::size_t>(joins); }))
        << accounted() << " of " << joins << " joins";
    const auto left = [&] {
        const auto lines = hub.lines_with(") left");
        return left_out(hub, "{} ({}) left") + static_cast<std::size_t>(std::count_if(
                                                   lines.begin(), lines.end(), [](const auto& l) {
                                                       return l.text.ends_with(") left");
                                                   }));
    };
    EXPECT_TRUE(test::wait_for([&] { return left() == static_cast<std::size_t>(joins); }))
        << left() << " of " << joins << " leaves";
    // A few lines of each kind a second (joins, leaves, commands received, failed writes) and
    // one count each: bounded by time, not by the members' number.
    const auto seconds_seen = static_cast<std::size_t>(seconds) + 3;
    const auto lines = hub.lines();
    std::size_t bytes = 0;
    for (std::size_t i = before; i < lines.size(); ++i) bytes += lines[i].text.size() + 1;
    EXPECT_LE(hub.lines_with("Registered c").size(), 5 * seconds_seen);
    EXPECT_LE(lines.size() - before, 8 * 6 * seconds_seen);
    EXPECT_LE(bytes, 8 * 6 * seconds_seen * 200);
    std::cout << joins << " joins and leaves in " << seconds << " s: " << lines.size() - before
              << " lines, " << bytes << " bytes of log\n";
}

TEST(HubLog, TheLogFileIsRotatedAtItsSizeCap) {
    namespace fs = std::filesystem;
    test::Sandbox box;
    test::HubProcess::Options options;
    options.log_file = (box / "hub.log").string();
    options.extra_args = {"--log-max-bytes", "4096", "--log-keep", "2"};
    test::HubProcess hub(options);
    RawClient alice(hub);
    ASSERT_EQ(test::registered(alice, hub, "aaaa0001", "alice")["status"], "success");
    // One line each, about 60 bytes: the file and both rotated ones fill several times.
    for (int i = 0; i < 400; ++i) alice.send(wire::make_keepalive("aaaa0001"));
    alice.send(Json{{"command", "get_user_list"}});
    ASSERT_TRUE(alice.next("user_list").is_object());

    EXPECT_TRUE(hub.lines().empty()) << "a hub with a log file writes nothing to standard output";
    EXPECT_FALSE(fs::exists(box / "hub.log.3"));
    for (const char* name : {"hub.log", "hub.log.1", "hub.log.2"}) {
        ASSERT_TRUE(fs::exists(box / name)) << name;
        const std::string text = box.read(name);
        EXPECT_LE(text.size(), 4096u) << name;
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(text.back(), '\n') << name;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            EXPECT_TRUE(std::regex_match(line, record_start)) << name << ": " << line;
    }
    // The newest line is in the file itself; the rotated ones were full.
    EXPECT_NE(box.read("hub.log").find("Received get_user_list from aaaa0001"), std::string::npos);
    EXPECT_GT(fs::file_size(box / "hub.log.1"), 4096u - 200u);
    EXPECT_GT(fs::file_size(box / "hub.log.2"), 4096u - 200u);
}
