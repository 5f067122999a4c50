// One client per data folder: a second start, windowed or headless, finds the folder taken,
// raises the first window when there is one, says so and exits 0; once the first client has
// ended, the folder is free again.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>

#include "fixtures/child_process.h"
#include "fixtures/headless_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/sandbox.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

test::ProcessOptions client(const test::Sandbox& home, std::vector<std::string> options) {
    test::ProcessOptions o;
    o.args = {ZANDREL_CLIENT_PATH};
    o.args.insert(o.args.end(), options.begin(), options.end());
    o.working_dir = home.str();
    o.extra_env = {"ZANDREL_HTTP_FIRST_PORT=0"};
    o.timeout = 60s;
    return o;
}

bool wait_for_socket(const test::Sandbox& home) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(home / "zandrel.sock")) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

struct Case {
    const char* name;
    bool first_headless;
    const char* second_line;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SingleInstanceTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override { test::keep_clients_on_loopback(); }
};

TEST_P(SingleInstanceTest, SecondStartHandsOverAndExits) {
    const Case& c = GetParam();
    test::Sandbox home;
    test::ProcessControl first;
    auto first_options = client(home, c.first_headless ? std::vector<std::string>{"--headless"}
                                                       : std::vector<std::string>{});
    first_options.control = &first;
    first_options.timeout = 120s;
    auto first_run =
        std::async(std::launch::async, [&] { return test::run_process(first_options); });
    ASSERT_TRUE(wait_for_socket(home)) << first.out();

    for (const auto& second :
         {std::vector<std::string>{}, std::vector<std::string>{"--headless"}}) {
        const auto r = test::run_process(client(home, second));
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(c.second_line) + "\n");
    }
    // The second starts left the first client's files alone.
    EXPECT_TRUE(fs::exists(home / "zandrel.sock"));

    first.send(c.first_headless ? SIGTERM : SIGINT);
    EXPECT_EQ(first_run.get().exit_status, 0);

    // Free again: the next client takes the folder.
    test::HeadlessProcess next(home.path(), {});
    EXPECT_TRUE(next.listening()) << next.out();
    EXPECT_EQ(next.stop(SIGTERM).exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Firsts, SingleInstanceTest,
    ::testing::Values(Case{"Window", false,
                           "Zandrel is already running on this data folder; its window was raised"},
                      Case{"Headless", true, "Zandrel is already running on this data folder"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zandrel
