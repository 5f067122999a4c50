// The hub's system unit: systemd's own assessment of it stays at 2.0 or lower, and the real hub
// still serves under what the unit takes away: no capabilities, no new privileges, umask 077,
// and only the system calls its filter lets through. This machine may have no systemd as
// PID 1, so the unit is judged offline and the hub run under the nearest approximation.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "fixtures/child_process.h"
#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/search_server.h"
#include "fixtures/wait_for.h"
#include "wire/server_messages.h"

using namespace zandrel;
using test::RawClient;
using wire::Json;

namespace {

// The program's path on PATH, or empty.
std::string find_program(const std::string& name) {
    std::istringstream path(::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(path, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The unit as the build installs it, with the hub's path being the hub built here.
std::filesystem::path configured_unit(const test::Sandbox& box) {
    const std::string source = test::read_file(ZANDREL_DATA_DIR "/zandrel-hub.service.in");
    const std::string text = std::regex_replace(source, std::regex("@HUB_PATH@"), ZANDREL_HUB_PATH);
    EXPECT_FALSE(std::regex_search(text, std::regex("@[A-Z_]+@"))) << "a placeholder left";
    return box.write("zandrel-hub.service", text);
}

// The values of one setting of the unit, in order, one entry per line.
std::vector<std::string> setting(const std::string& unit, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream in(unit);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
    return values;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// systemd's system call groups ("@system-service" and the rest), as `syscall-filter` lists them.
std::map<std::string, std::vector<std::string>> syscall_groups(const std::string& analyze) {
    const auto listed = test::run_process({.args = {analyze, "syscall-filter"}});
    std::map<std::string, std::vector<std::string>> groups;
    std::vector<std::string>* current = nullptr;
    std::istringstream in(listed.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("@", 0) == 0) {
            current = &groups[line];
        } else if (current && !line.empty() && line.find('#') == std::string::npos) {
            for (auto& w : words(line)) current->push_back(w);
        } else if (line.empty()) {
            current = nullptr;
        }
    }
    return groups;
}

void expand(const std::string& item, const std::map<std::string, std::vector<std::string>>& groups,
            std::set<std::string>& into) {
    if (item.rfind("@", 0) != 0) {
        into.insert(item);
        return;
    }
    const auto it = groups.find(item);
    ASSERT_NE(it, groups.end()) << "unknown group " << item;
    for (const auto& member : it->second) expand(member, groups, into);
}

// A file server that plays one peer: every `search_files` finds one file.
test::ScriptedSearchServer answering_peer() {
    return test::ScriptedSearchServer(
        {{wire::dumps(Json{{"status", "success"},
                           {"files", Json::array({Json{{"path", "/srv/a/song.mp3"},
                                                       {"size", 3},
                                                       {"relative_path", "song.mp3"},
                                                       {"type", "file"}}})}})}});
}

// What a member sees the hub do: alice registers with her files, bob finds them.
void expect_member_registered_and_search_answered(const test::HubProcess& hub, int peer_port) {
    RawClient alice(hub), bob(hub);
    ASSERT_EQ(test::registered(alice, hub, "aaaa0001", "alice", peer_port)["status"], "success");
    ASSERT_EQ(test::registered(bob, hub, "bbbb0002", "bob")["status"], "success");
    auto s = net::TcpSocket::connect(hub.host(), hub.port(), 5);
    s.set_timeout(30);
    s.send_all(
        wire::dumps(Json{{"command", "search"}, {"query", "song"}, {"peer_id", "bbbb0002"}}));
    const Json reply = test::read_search_reply(s);
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["results"]["aaaa0001"]["files"][0]["path"], "/srv/a/song.mp3") << reply.dump();
}

// A field of /proc/PID/status, such as "CapEff".
std::string status_field(int pid, const std::string& name) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return words(line.substr(name.size() + 1)).at(0);
    return {};
}

}  // namespace

TEST(HubService, TheUnitVerifiesAndScoresTwoOrLower) {
    const std::string analyze = find_program("systemd-analyze");
    if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    test::Sandbox box;
    const auto unit = configured_unit(box);
    const auto verified = test::run_process({.args = {analyze, "verify", unit.string()}});
    EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.err, "");
    const auto assessed = test::run_process(
        {.args = {analyze, "security", "--offline=yes", "--threshold=20", unit.string()}});
    std::smatch score;
    const std::string all = assessed.out + assessed.err;
    std::regex_search(all, score, std::regex("Overall exposure level for [^:]*: [^\n]*"));
    EXPECT_EQ(assessed.exit_status, 0) << all;
    std::cout << score.str() << "\n";
}

TEST(HubService, TheHubUsesOnlySystemCallsTheUnitAllows) {
    const std::string analyze = find_program("systemd-analyze"), strace = find_program("strace");
    if (analyze.empty() || strace.empty())
        GTEST_SKIP() << "needs systemd-analyze and strace (packages systemd, strace)";
    test::Sandbox box;
    const std::string unit = test::read_file(configured_unit(box));

    // The filter as systemd applies it: the allowed lists, less the lists after a "~".
    const auto groups = syscall_groups(analyze);
    std::set<std::string> allowed, denied;
    const auto filters = setting(unit, "SystemCallFilter");
    ASSERT_FALSE(filters.empty()) << "the unit filters no system call";
    for (const auto& value : filters) {
        const bool deny = value.rfind("~", 0) == 0;
        for (const auto& item : words(deny ? value.substr(1) : value))
            expand(item, groups, deny ? denied : allowed);
    }
    ASSERT_FALSE(allowed.empty()) << "the filter allows no list of calls";
    for (const auto& call : denied) allowed.erase(call);

    // The descriptors the unit gives, soft and hard limit alike, as systemd sets them.
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    const auto unit_limit = setting(unit, "LimitNOFILE");
    ASSERT_EQ(unit_limit.size(), 1u);
    const auto key_file = box.write("network.key", std::string(32, 'c'));
    test::HubProcess::Options options;
    options.key = std::string(32, 'c');
    options.max_descriptors =
        static_cast<int>(std::min<rlim_t>(std::stoul(unit_limit[0]), own.rlim_max));
    const auto counted = box / "calls";
    options.wrapper = {strace, "-f", "-qq", "-c", "-o", counted.string()};
    options.extra_args = {"--security-key-file", key_file.string()};
    test::HubProcess hub(options);
    // The hub is strace's child: signals go to it, as systemd sends them.
    const auto children =
        words(test::read_file(fmt::format("/proc/{0}/task/{0}/children", hub.pid())));
    ASSERT_EQ(children.size(), 1u);
    const int hub_pid = std::stoi(children[0]);
    const auto peer = answering_peer();
    expect_member_registered_and_search_answered(hub, peer.port());
    ::kill(hub_pid, SIGHUP);
    ASSERT_TRUE(hub.wait_for_line("Reloaded the network key"));

    // Stopped as systemd stops it; strace then writes its count.
    ::kill(hub_pid, SIGTERM);
    ASSERT_TRUE(hub.wait_for_line("Hub stopping"));
    ASSERT_TRUE(test::wait_for(
        [&] { return test::read_file(counted).find(" total") != std::string::npos; }));
    hub.stop();

    // strace -c: a table whose last column names each call, between dashed lines.
    std::set<std::string> used;
    std::istringstream table(test::read_file(counted));
    bool inside = false;
    for (std::string line; std::getline(table, line);) {
        if (line.rfind("------", 0) == 0) {
            inside = !inside;
            continue;
        }
        if (inside && !words(line).empty()) used.insert(words(line).back());
    }
    ASSERT_TRUE(used.count("epoll_wait") == 1 && used.count("accept") + used.count("accept4") > 0)
        << test::read_file(counted);
    std::vector<std::string> refused;
    for (const auto& call : used)
        if (allowed.count(call) == 0) refused.push_back(call);
    EXPECT_TRUE(refused.empty()) << "the unit refuses: "
                                 << fmt::format("{}", fmt::join(refused, " "));
}

TEST(HubService, TheHubServesWithoutCapabilitiesOrNewPrivilegesUnderUmask077) {
    const std::string setpriv = find_program("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "setpriv is not installed (package util-linux)";
    test::Sandbox box;
    const auto key_file = box.write("network.key", std::string(32, 'c'));
    ::chmod(key_file.c_str(), 0600);
    test::HubProcess::Options options;
    options.key = std::string(32, 'c');
    options.wrapper = {setpriv, "--no-new-privs", "--bounding-set=-all", "--inh-caps=-all",
                       "--ambient-caps=-all"};
    options.umask = 077;
    options.log_file = (box / "hub.log").string();
    options.extra_args = {"--security-key-file", key_file.string()};
    test::HubProcess hub(options);

    // The approximation holds: nothing the unit takes away is left to the hub.
    for (const char* set : {"CapEff", "CapPrm", "CapInh", "CapBnd", "CapAmb"})
        EXPECT_EQ(status_field(hub.pid(), set), "0000000000000000") << set;
    EXPECT_EQ(status_field(hub.pid(), "NoNewPrivs"), "1");
    EXPECT_EQ(status_field(hub.pid(), "Umask"), "0077");

    const auto peer = answering_peer();
    expect_member_registered_and_search_answered(hub, peer.port());
    ::kill(hub.pid(), SIGHUP);  // the key file is read again without a capability
    EXPECT_TRUE(test::wait_for(
        [&] { return box.read("hub.log").find("Reloaded the network key") != std::string::npos; }));
    struct stat log_file {};
    ASSERT_EQ(::stat(options.log_file.c_str(), &log_file), 0);
    EXPECT_EQ(log_file.st_mode & 0777, 0600u);
}
