// scripts/start-client, with which scripts/run starts the client it built: a second data folder
// on the machine gets the key of the local hub that the first one's start brought up, and that
// hub ends with the first client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "fixtures/child_process.h"
#include "fixtures/headless_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"

using namespace zandrel;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

// Binding to port 0 lets the system pick a free port. The number is read while the listener is
// open, and the listener is then closed so that the hub can bind the same port.
int free_loopback_port() {
    auto probe = net::TcpListener::bind("127.0.0.1", 0);
    const int port = probe.port();
    probe.close();
    return port;
}

bool answers(int port) {
    try {
        net::TcpSocket::connect("127.0.0.1", port, 1.0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The script started for one data folder, as the user would run it.
struct ScriptRun {
    test::ProcessControl control;
    // Declared after control, so destroyed first: a future from std::async blocks until its task
    // ends, and that task uses control.
    std::future<test::ProcessResult> result;

    ScriptRun(const fs::path& data, int hub_port) {
        test::ProcessOptions o;
        o.args = {std::string(ZANDREL_SOURCE_DIR) + "/scripts/start-client",
                  ZANDREL_BUILD_DIR,
                  "--headless",
                  "--server",
                  "127.0.0.1",
                  "--server-port",
                  std::to_string(hub_port)};
        o.extra_env = {"ZANDREL_HOME=" + data.string()};
        o.timeout = 180s;
        o.control = &control;
        result = std::async(std::launch::async, [o] { return test::run_process(o); });
    }
    ~ScriptRun() {
        // The script passes SIGTERM on to its client and then stops the hub it started.
        if (result.valid()) stop();
    }
    // get() leaves the future invalid, so this can be called once; the destructor's valid() check
    // tells a run that was already stopped from one that a failed assertion left going.
    test::ProcessResult stop() {
        control.send(SIGTERM);
        return result.get();
    }
};

// Asks the running client through the ctl command. {"result":{"connected":true}} gives true,
// {"result":{}} falls back to false, and a missing result throws and also counts as not connected,
// so this can be polled while the client starts.
bool connected(const fs::path& data) {
    test::ProcessOptions o;
    o.args = {ZANDREL_CLIENT_PATH, "ctl", "--data", data.string(), "--json", "status"};
    const auto r = test::run_process(o);
    if (r.exit_status != 0) return false;
    try {
        return nlohmann::json::parse(r.out).at("result").value("connected", false);
    } catch (const std::exception&) {
        return false;
    }
}

// Lets the waits end as soon as authentication fails instead of sitting out 60 s; the check after
// each wait then tells the two outcomes apart.
bool refused(const fs::path& data) {
    return fs::exists(data / "p2p_client.log") &&
           test::read_file(data / "p2p_client.log").find("Authentication failed") !=
               std::string::npos;
}

}  // namespace

TEST(StartClientScript, ASecondDataFolderJoinsTheLocalHubOfTheFirst) {
    setenv("ZANDREL_HTTP_FIRST_PORT", "0", 1);
    test::keep_clients_on_loopback();
    test::remove_display_from_environment();
    test::Sandbox user;
    const test::ScopedEnv home("HOME", user.str());
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", (user / "run").string());
    const fs::path first = user / "first", second = user / "second";
    const int port = free_loopback_port();

    ScriptRun a(first, port);
    ASSERT_TRUE(test::wait_for([&] { return connected(first) || refused(first); }, 60s))
        << a.control.out();
    ASSERT_TRUE(connected(first)) << test::read_file(first / "p2p_client.log");

    ScriptRun b(second, port);
    ASSERT_TRUE(test::wait_for([&] { return connected(second) || refused(second); }, 60s))
        << b.control.out();
    EXPECT_TRUE(connected(second)) << test::read_file(second / "p2p_client.log");
    const std::string key = test::read_file(first / "hub_security_key");
    // The length check gives the search below its meaning: find would also accept a truncated key
    // as a prefix.
    EXPECT_EQ(key.size(), 32u);
    EXPECT_NE(test::read_file(second / "client_settings.ini").find("security_key = " + key),
              std::string::npos);
    struct stat settings {};
    ASSERT_EQ(::stat((second / "client_settings.ini").c_str(), &settings), 0);
    // The mask drops the file type bits: 0100600 becomes 0600, readable and writable by the owner
    // alone.
    EXPECT_EQ(settings.st_mode & 0777, 0600u);

    // b goes first, to show that the hub outlives a client that merely joined it.
    EXPECT_EQ(b.stop().exit_status, 0);
    EXPECT_TRUE(answers(port));
    EXPECT_EQ(a.stop().exit_status, 0);
    EXPECT_TRUE(test::wait_for([&] { return !answers(port); }, 10s));
    EXPECT_FALSE(fs::exists(user / "run" / "zandrel" / ("local-hub-" + std::to_string(port))));
}
