// The program as a user starts it: exit statuses, the interrupt, start-up failures and the
// files it leaves in its working folder.
#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "fixtures/sandbox.h"

using namespace zandrel;
using namespace std::chrono_literals;

namespace {

// Runs the client with the sandbox as its working folder, so the relative names the tests use
// later (settings file, log, "downloads") all resolve inside it. The program's path goes first, as
// argument zero, and the test's own arguments follow it. Qt's offscreen platform lets the program
// start on a machine without a display.
test::ProcessOptions client(const test::Sandbox& box, std::vector<std::string> args) {
    test::ProcessOptions o;
    o.args = {ZANDREL_CLIENT_PATH};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.working_dir = box.str();
    o.extra_env = {"QT_QPA_PLATFORM=offscreen"};
    return o;
}

}  // namespace

TEST(ClientProgram, HelpAndMalformedCommandLines) {
    test::Sandbox box;
    auto help = test::run_process(client(box, {"--help"}));
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("|Zandrel| P2P File Explorer Client"), std::string::npos);
    // Three kinds of mistake: a value that is not a number, an option without its value and an
    // unknown option. The first argument labels a failing case.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--server-port", "x"}, {"--client-port"}, {"--nope"}}) {
        auto r = test::run_process(client(box, args));
        EXPECT_EQ(r.exit_status, 2) << args[0];
        EXPECT_NE(r.err.find("usage: zandrel"), std::string::npos);
        EXPECT_NE(r.err.find("zandrel: error: "), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    // Nothing started: no download folder.
    EXPECT_FALSE(std::filesystem::exists(box / "downloads"));
}

TEST(ClientProgram, InterruptExitsZeroWithoutTheShutdownSteps) {
    test::Sandbox box;
    box.write("client_settings.ini", "[Client]\nnickname = Admin\n");
    auto o = client(box, {"--client-port", "45123"});
    // The interrupt is sent only once the server has said it is running, so it arrives after
    // start-up got that far and not in the middle of it.
    o.interrupt_when_output_has = "File server running on port";
    auto r = test::run_process(o);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("\nShutting down client..."), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_directory(box / "downloads"));
    // The shutdown did not run: the port fallback saves the settings during start-up, before
    // the reserved nickname is replaced, and only a shutdown would save the replaced one.
    EXPECT_NE(test::read_file(box / "client_settings.ini").find("nickname = Admin\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(box / "p2p_client.log"));
}

TEST(ClientProgram, DownloadFolderThatCannotBeCreatedFailsStartUp) {
    test::Sandbox box;
    box.write("blocker", "a file where the folder should be");
    // The folder's parent is the regular file written above, so no directory can be created
    // beneath it, whoever runs the test.
    box.write("client_settings.ini", "[Client]\ndownload_folder = blocker/downloads\n");
    auto r = test::run_process(client(box, {}));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.out.find("Error starting client: "), std::string::npos) << r.out;
    EXPECT_FALSE(r.err.empty());
}

TEST(ClientProgram, ReservedNicknameIsReplacedAtStartWithAWarning) {
    test::Sandbox box;
    // The mixed case shows that the reserved name is matched without regard to case. The key is
    // there to be looked for below: neither the output nor the log may hold it.
    box.write("client_settings.ini", "[Client]\nnickname = aDmIn\nsecurity_key = s3cr3tkey\n");
    auto o = client(box, {});
    o.interrupt_when_output_has = "Default nickname was 'ADMIN'";
    auto r = test::run_process(o);
    EXPECT_NE(r.out.find("WARNING - Default nickname was 'ADMIN', changed to avoid conflict"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("s3cr3tkey"), std::string::npos);
    EXPECT_EQ(test::read_file(box / "p2p_client.log").find("s3cr3tkey"), std::string::npos);
}
