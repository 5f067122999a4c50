// Real clients and the real hub on hosts of a small Internet of namespaces (net_topology.h): a
// hub and a downloader on one bridge, a sharer behind a router that masquerades and forwards
// nothing, and a sharer that others reach over IPv6 only.
//
// The IPv6 sharer registers with the hub over IPv6: the hub checks a member, and asks it for
// searches, only at the address its connection came from, so over IPv4 (which refuses every
// connection) it would be told it cannot be reached, though every downloader with IPv6
// reaches it. Over IPv6 the check, the search and the address searchers
// get all name the path that works, for a downloader built to the base protocol too.
#include "fixtures/net_topology.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/file_and_album.h"
#include "fixtures/headless_ctl.h"
#include "fixtures/hub_process.h"
#include "fixtures/random_bytes.h"
#include "fixtures/text_search.h"
#include "fixtures/topology_client.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Host = test::NetTopology::Host;
using test::NetTopology;

class NetTopologyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = NetTopology::unavailable_reason(); !reason.empty())
            GTEST_SKIP() << reason;
        test::keep_clients_in_topology();
        topology = std::make_unique<NetTopology>();
        std::cout << "Building the topology took " << topology->build_time().count() << " ms\n";
        NetTopology::Inside inside(*topology, Host::hub);
        test::HubProcess::Options options;
        options.listen_host = "::";
        options.port = 8888;
        options.peer_timeout = 1.0;
        // Every registration is checked, a restarted member's too.
        options.extra_args = {"--reachability-interval", "0"};
        hub = std::make_unique<test::HubProcess>(options);
    }

    test::TopologyClient::Options member(Host host, const std::string& nickname,
                                         const std::string& hub_address = NetTopology::hub_ip4,
                                         int client_port = 41000) const {
        test::TopologyClient::Options o;
        o.host = host;
        o.nickname = nickname;
        o.hub_address = hub_address;
        o.key = hub->key();
        o.client_port = client_port;
        return o;
    }

    std::unique_ptr<NetTopology> topology;
    std::unique_ptr<test::HubProcess> hub;
};

// The results of a search for `query` once `count` of them come, each marked as the hub's
// latest user list marks the sharer (a download from a member nobody can reach asks it to
// connect only once that list has arrived); none when that does not happen in time.
json found(const test::TopologyClient& downloader, const std::string& query, std::size_t count,
           bool unreachable) {
    json results = json::array();
    const bool marked = test::wait_until(
        [&] {
            const json r = test::ctl_json(downloader.process(), {"search", query});
            if (!r.is_object() || !r.value("results", json()).is_array()) return false;
            results = r["results"];
            if (results.size() < count) return false;
            for (const json& row : results)
                if (row.value("unreachable", !unreachable) != unreachable) return false;
            return true;
        },
        60s);
    return marked ? results : json::array();
}

// Finds NAME.bin and NAME_album from `sharer`, downloads both and compares them.
void download_file_and_album(const test::TopologyClient& downloader,
                             const test::TopologyClient& sharer, const std::string& name,
                             bool unreachable) {
    const auto& box = downloader.process();
    const json results = found(downloader, name, 2, unreachable);
    ASSERT_EQ(results.size(), 2u) << results.dump();
    ASSERT_TRUE(test::ctl_get_all(box, results));
    ASSERT_TRUE(test::ctl_downloads_complete(box, 120s))
        << test::ctl_json(box, {"downloads"}).dump() << box.out();
    const fs::path saved = downloader.home.path() / "downloads";
    EXPECT_TRUE(test::read_file(saved / (name + ".bin")) == sharer.share.read(name + ".bin"));
    EXPECT_TRUE(
        test::same_tree(sharer.share.path() / (name + "_album"), saved / (name + "_album")));
}

TEST_F(NetTopologyTest, TheHubTellsEachMemberWhetherOthersReachItsPort) {
    test::TopologyClient downloader(*topology, member(Host::downloader, "dora"));
    test::TopologyClient behind_nat(*topology, member(Host::nat_sharer, "nat"));
    test::TopologyClient over_ipv6(*topology,
                                   member(Host::ipv6_sharer, "six", NetTopology::hub_ip6));
    test::TopologyClient over_ipv4(
        *topology, member(Host::ipv6_sharer, "sixfour", NetTopology::hub_ip4, 41001));

    struct Case {
        const char* what;
        const test::TopologyClient& client;
        json expected;
    };
    const std::vector<Case> cases = {
        {"a member on the bridge", downloader, {{"reachable", true}, {"port", 41000}}},
        {"a member behind the NAT",
         behind_nat,
         {{"reachable", false}, {"port", 41000}, {"reason", "no answer in time"}}},
        {"the IPv6 sharer, registered over IPv6",
         over_ipv6,
         {{"reachable", true}, {"port", 41000}}},
        {"the IPv6 sharer, registered over IPv4",
         over_ipv4,
         {{"reachable", false}, {"port", 41001}, {"reason", "connection refused"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::ctl_reachability(c.client.process(), 30s), c.expected) << c.what;

    // The user forwards the port on the router; the next registration is found reachable.
    topology->forward_port(41000);
    behind_nat.restart();
    EXPECT_EQ(test::ctl_reachability(behind_nat.process(), 30s),
              (json{{"reachable", true}, {"port", 41000}}))
        << behind_nat.process().out();
}

// Each sharer on its own network: forwarded by hand behind the NAT and reached directly, over
// IPv6 alone, and behind the NAT unforwarded, searched over its server connection and serving
// over connections it opens itself.
enum class Sharer { forwarded, over_ipv6, behind_nat };

struct SharerCase {
    const char* name;
    Sharer sharer;
};

class NetTopologySharerTest : public NetTopologyTest,
                              public ::testing::WithParamInterface<SharerCase> {};

TEST_P(NetTopologySharerTest, AFileAndAFolderComeWhole) {
    const Sharer kind = GetParam().sharer;
    test::TopologyClient downloader(*topology, member(Host::downloader, "dora"));
    if (kind == Sharer::forwarded) topology->forward_port(41000);
    const auto options = kind == Sharer::over_ipv6
                             ? member(Host::ipv6_sharer, "six", NetTopology::hub_ip6)
                             : member(Host::nat_sharer, "nat");
    test::TopologyClient sharer(*topology, options);
    test::share_file_and_album(sharer.share, "shared", 10, 50);
    const bool unreachable = kind == Sharer::behind_nat;
    EXPECT_EQ(test::ctl_reachability(sharer.process(), 30s).value("reachable", unreachable),
              !unreachable);

    download_file_and_album(downloader, sharer, "shared", unreachable);
    // The file and the folder, each over a connection that the sharer opened.
    if (unreachable) {
        EXPECT_GE(test::count_of(downloader.process().out(), "nat connected for download"), 2u)
            << downloader.process().out();
    }
}

INSTANTIATE_TEST_SUITE_P(NetTopologyTest, NetTopologySharerTest,
                         ::testing::Values(SharerCase{"Forwarded", Sharer::forwarded},
                                           SharerCase{"OverIpv6", Sharer::over_ipv6},
                                           SharerCase{"BehindTheNat", Sharer::behind_nat}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Interrupted part-way, a download from the sharer behind the NAT goes on from where it
// stopped, again over a connection that the sharer opens.
TEST_F(NetTopologyTest, AnInterruptedDownloadGoesOnOverTheSharersConnection) {
    test::TopologyClient downloader(*topology, member(Host::downloader, "dora"));
    // Slow enough that the download is under way when it is interrupted.
    auto slow = member(Host::nat_sharer, "nat");
    slow.more_settings = "upload_speed_limit = 500\n";
    test::TopologyClient behind_nat(*topology, slow);
    constexpr std::size_t size = 2'000'000;
    behind_nat.share.write("big/resumed.iso", test::random_bytes(size, 400));
    ASSERT_EQ(test::ctl_reachability(behind_nat.process(), 30s).value("reachable", true), false);

    const auto& box = downloader.process();
    const json results = found(downloader, "resumed", 1, true);
    ASSERT_EQ(results.size(), 1u) << results.dump();
    const json entry = test::ctl_json(box, {"get", "1"});
    ASSERT_TRUE(entry.is_object());
    const fs::path local = downloader.home.path() / entry["path"].get<std::string>();
    const auto partly_there = [&] {
        std::error_code ec;
        const auto have = fs::file_size(local, ec);
        return !ec && have > 200'000 && have < size;
    };
    ASSERT_TRUE(test::wait_until(partly_there, 30s))
        << test::ctl_json(box, {"downloads"}).dump() << box.out();
    const std::string id = entry["id"];
    ASSERT_TRUE(test::ctl_json(box, {"pause", id}).is_object());
    ASSERT_TRUE(test::ctl_json(box, {"resume", id}).is_object());
    ASSERT_TRUE(test::ctl_downloads_complete(box, 120s)) << box.out();
    EXPECT_TRUE(test::read_file(local) == behind_nat.share.read("big/resumed.iso"));
    // The second request asked from where the first stopped, and both came over connections
    // that the sharer opened.
    EXPECT_TRUE(
        std::regex_search(behind_nat.process().out(),
                          std::regex(R"("file_path": "[^"]*resumed\.iso", "offset": [1-9])")))
        << behind_nat.process().out();
    EXPECT_GE(test::count_of(box.out(), "nat connected for download"), 2u) << box.out();
}

}  // namespace
}  // namespace zandrel
