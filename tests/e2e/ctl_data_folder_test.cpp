// `zandrel ctl` finds the client of a data folder wherever it is started: the folder given
// with --data, else ZANDREL_HOME, else the working directory when a client runs there, else
// ~/.local/share/zandrel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fixtures/child_process.h"
#include "fixtures/headless_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/sandbox.h"

using namespace zandrel;

namespace fs = std::filesystem;

// One client runs in the default data folder under a made-up home, and each case starts ctl with
// its own mix of working directory, HOME, ZANDREL_HOME and options.
TEST(CtlDataFolder, FindsTheClientWhereverItIsStarted) {
    setenv("ZANDREL_HTTP_FIRST_PORT", "0", 1);
    test::keep_clients_on_loopback();
    test::remove_display_from_environment();
    test::Sandbox home, elsewhere, empty;
    const fs::path data = home.path() / ".local" / "share" / "zandrel";
    fs::create_directories(data);
    // No hub is started: status is answered by the client itself, so listening is all the test
    // waits for.
    test::HeadlessProcess client(data, {"--server", "127.0.0.1", "--server-port", "1"});
    ASSERT_TRUE(client.listening()) << client.out();

    struct Case {
        std::string name;
        fs::path working_dir;
        std::string home, zandrel_home;
        std::vector<std::string> options;
        bool found;
    };
    const std::string other_home = elsewhere.str();
    // Where a case expects success, the other places point away from the client, so only the rule
    // it names can find it. The relative one joins <home>/.local and share/zandrel into the data
    // folder.
    const std::vector<Case> cases{
        {"the user's default folder", elsewhere.path(), home.str(), "", {}, true},
        {"ZANDREL_HOME", elsewhere.path(), other_home, data.string(), {}, true},
        {"--data over ZANDREL_HOME",
         elsewhere.path(),
         other_home,
         empty.str(),
         {"--data", data.string()},
         true},
        {"--data relative to where ctl runs",
         home.path() / ".local",
         other_home,
         "",
         {"--data=share/zandrel", "--json"},
         true},
        {"the working directory", data, other_home, "", {}, true},
        {"ZANDREL_HOME without a client", data, home.str(), empty.str(), {}, false},
    };
    for (const auto& c : cases) {
        const test::ScopedEnv user_home("HOME", c.home);
        const test::ScopedEnv zandrel_home("ZANDREL_HOME", c.zandrel_home);
        test::ProcessOptions o;
        o.args = {ZANDREL_CLIENT_PATH, "ctl"};
        // The case's options go between "ctl" and "status".
        o.args.insert(o.args.end(), c.options.begin(), c.options.end());
        o.args.push_back("status");
        o.working_dir = c.working_dir.string();
        const auto r = test::run_process(o);
        if (c.found) {
            EXPECT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
            // The first letter is left out so that one check fits both the printed form and the
            // --json one, whatever its capital.
            EXPECT_NE(r.out.find("ickname"), std::string::npos) << c.name << ": " << r.out;
        } else {
            // A client runs in both the working directory and the default folder here, yet ctl
            // must fail and name the socket under ZANDREL_HOME: a folder given there is not passed
            // over for a later one.
            EXPECT_EQ(r.exit_status, 1) << c.name;
            EXPECT_NE(r.err.find("No client answers on " + empty.str() + "/zandrel.sock"),
                      std::string::npos)
                << c.name << ": " << r.err;
        }
    }
}
