// Twenty clients against the real hub, each server connection on a thread of its own as it
// would be in a process of its own: the hub is killed and started again, and every client
// registers again by itself, not all at the same moment.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QThread>
#include <algorithm>
#include <chrono>
#include <memory>

#include "base/app_log.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hub_process.h"
#include "fixtures/sandbox.h"
#include "fixtures/stable_port.h"
#include "fixtures/wait_for.h"
#include "server/server_connection.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;

struct ThreadedClient {
    ClientState state;
    test::FakeDesktop desktop;
    QThread thread;
    std::unique_ptr<server::ServerConnection> connection;

    ThreadedClient(const test::HubProcess& hub, int i) {
        state.peer_id = fmt::format("cafe{:04x}", i);
        state.nickname = fmt::format("user{}", i);
        state.security_key = hub.key();
        state.server_host = hub.host();
        state.server_port = hub.port();
        state.client_port = 41000 + i;
        state.external_ip = "203.0.113.7";
        connection = std::make_unique<server::ServerConnection>(state, desktop,
                                                                server::ServerConnectionHooks{});
        connection->moveToThread(&thread);
        thread.start();
    }
    ~ThreadedClient() {
        // The connection ends on its own thread, before the thread does.
        QMetaObject::invokeMethod(
            connection.get(), [this] { connection.reset(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    void register_now() {
        QMetaObject::invokeMethod(connection.get(), &server::ServerConnection::register_with_server,
                                  Qt::QueuedConnection);
    }
};

TEST(ServerReconnect, TwentyClientsRegisterAgainWithinAMinuteSpreadOverMoreThanASecond) {
    test::Sandbox box;
    log::configure((box / "p2p_client.log").string());
    // Started again on its port below.
    test::HubProcess::Options options;
    options.port = test::stable_port();
    test::HubProcess hub(options);
    std::vector<std::unique_ptr<ThreadedClient>> clients;
    for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<ThreadedClient>(hub, i));
    for (auto& c : clients) c->register_now();
    const auto all = [&](auto predicate) {
        return std::all_of(clients.begin(), clients.end(),
                           [&](const auto& c) { return predicate(*c->connection); });
    };
    ASSERT_TRUE(test::wait_for(
        [&] { return all([](const auto& sc) { return sc.connected_to_server(); }); }, 30s));

    hub.kill();
    ASSERT_TRUE(
        test::wait_for([&] { return all([](const auto& sc) { return sc.reconnecting(); }); }, 10s));
    // Down long enough that the first attempts fail and the waits compound.
    test::wait_for([] { return false; }, 3s);
    const std::size_t before = hub.lines_with("Registered user").size();
    hub.start();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::wait_for(
        [&] { return all([](const auto& sc) { return sc.connected_to_server(); }); }, 65s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 65s);

    // The hub logs a registration once its reply is on its way, so the last line may follow
    // the client's connected state.
    ASSERT_TRUE(
        test::wait_for([&] { return hub.lines_with("Registered user").size() == before + 20; }));
    const auto lines = hub.lines_with("Registered user");
    const auto first = lines[before].at;
    const auto last = lines.back().at;
    EXPECT_GT(last - first, 1s) << "the clients came back together";
    log::close_file();
}

}  // namespace
}  // namespace zandrel
