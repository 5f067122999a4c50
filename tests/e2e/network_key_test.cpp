// The network key is a secret: after a real registration it appears in no file the client
// wrote but its settings file, not on its output, and not in the hub's log.
#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "fixtures/hub_process.h"
#include "fixtures/sandbox.h"

using namespace zandrel;
using namespace std::chrono_literals;

TEST(NetworkKey, NeverLeavesTheSettingsFile) {
    test::HubProcess hub;
    test::Sandbox box;
    box.write("shared/a.txt", "shared content");
    box.write("client_settings.ini",
              "[Client]\nserver_host = 127.0.0.1\nserver_port = " + std::to_string(hub.port()) +
                  "\nnickname = Keeper\nshared_folders = " + (box / "shared").string() +
                  "\nsecurity_key = " + hub.key() + "\n");

    test::ProcessOptions o;
    o.args = {ZANDREL_CLIENT_PATH};
    o.working_dir = box.str();
    o.extra_env = {"QT_QPA_PLATFORM=offscreen", "ZANDREL_IP_ECHO_URLS=http://127.0.0.1:9/"};
    o.interrupt_after = 5s;
    const auto run = test::run_process(o);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_TRUE(hub.wait_for_line("Keeper", 1s)) << "the client never registered";

    EXPECT_EQ(run.out.find(hub.key()), std::string::npos);
    EXPECT_EQ(run.err.find(hub.key()), std::string::npos);
    for (const auto& line : hub.lines())
        EXPECT_EQ(line.text.find(hub.key()), std::string::npos) << line.text;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box.path())) {
        if (!entry.is_regular_file() || entry.path().filename() == "client_settings.ini") continue;
        ++files;
        EXPECT_EQ(test::read_file(entry.path()).find(hub.key()), std::string::npos) << entry.path();
    }
    EXPECT_GE(files, 2);  // at least the log and the shared file were looked at
}
