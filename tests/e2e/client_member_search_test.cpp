// Our client, registered at a port others cannot reach, answers the real hub's searches over
// its server connection from its shares, so a searcher still finds its files.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "fixtures/hub_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/network_client.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"
#include "server/server_connection.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using wire::Json;

std::vector<std::string> relative_paths(const Json& files) {
    std::vector<std::string> out;
    for (const Json& f : files) out.push_back(f.value("relative_path", ""));
    return out;
}

TEST(ClientMemberSearch, AClientOthersCannotReachIsFoundThroughItsConnection) {
    test::keep_clients_on_loopback();
    // The hub's own peer time-out.
    test::HubProcess::Options options;
    // Its registration at the new port is checked at once, not a minute after the first.
    options.extra_args = {"--reachability-interval", "0"};
    test::HubProcess hub(options);
    test::Sandbox share;
    share.write("Plans/garden plans.txt", "roses");
    share.write("holiday.txt", "sea");
    test::NetworkClient dora(hub, "dora", share.str());
    // Its start registers twice (once the port is settled, and two seconds after the start);
    // a registration after the search began would end the connection it was asked on.
    ASSERT_TRUE(test::wait_for([&] { return hub.lines_with("Registered dora").size() >= 2; }, 20s));

    // Registered at a port where nothing listens, as one the router does not forward.
    ClientState& state = dora.client->state();
    state.client_port = net::TcpListener::bind("127.0.0.1", 0).port();
    server::ServerConnection& connection = dora.client->server_connection();
    connection.register_with_server();
    ASSERT_TRUE(test::wait_for(
        [&] {
            const auto report = connection.reachability();
            return report && !report->reachable;
        },
        20s));

    test::RawClient searcher(hub);
    const std::string token =
        test::registered(searcher, hub, "feedface", "searcher").value("session_token", "");
    auto search = std::async(std::launch::async,
                             [&] { return test::search(hub, "feedface", "plans", token); });
    // The test's thread keeps the client's event loop running meanwhile.
    ASSERT_TRUE(
        test::wait_for([&] { return search.wait_for(0s) == std::future_status::ready; }, 40s));
    const Json reply = search.get();
    ASSERT_EQ(reply.value("status", ""), "success") << reply.dump();
    const Json& results = reply["results"];
    ASSERT_TRUE(results.contains(state.peer_id)) << reply.dump();
    EXPECT_EQ(results[state.peer_id]["nickname"], "dora");
    // What its file server would answer: the folder and the file whose names match.
    EXPECT_EQ(relative_paths(results[state.peer_id]["files"]),
              (std::vector<std::string>{"Plans", "Plans/garden plans.txt"}));
}

}  // namespace
}  // namespace zandrel
