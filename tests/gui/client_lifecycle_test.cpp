// A whole client in this process: the start-up steps that touch files, and the shutdown.
#include "app/file_explorer_client.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "ui/main_window.h"

#include <gtest/gtest.h>

using namespace zandrel;

namespace {

ClientOptions options_for(const test::Sandbox& box, CommandLine cli = {}) {
    ClientOptions o;
    o.command_line = std::move(cli);
    o.working_dir = box.str();
    o.desktop = std::make_shared<test::FakeDesktop>();
    o.exit_process_on_close = false;
    return o;
}

}  // namespace

TEST(ClientLifecycle, StartUpCreatesTheDownloadFolderAndShutdownSavesTheSettings) {
    test::Sandbox box;
    box.write("client_settings.ini",
              "[Client]\nnickname = Admin\nsecurity_key = 0123456789abcdef0123456789abcdef\n"
              "download_folder = dl/nested\n");
    FileExplorerClient client(options_for(box, {"localhost", 8888, 45555}));
    EXPECT_TRUE(std::filesystem::is_directory(box / "dl" / "nested"));
    // The window keeps the loaded name; the field already holds the default one.
    EXPECT_EQ(client.main_window()->windowTitle().toStdString(), "|Zandrel| P2P File Sharing - Admin");
    EXPECT_NE(client.state().nickname, "Admin");
    EXPECT_GE(client.main_window()->minimumWidth(), 800);

    client.on_closing();
    const auto saved = box.read("client_settings.ini");
    EXPECT_NE(saved.find("security_key = 0123456789abcdef0123456789abcdef\n"), std::string::npos);
    // Without a UPnP gateway here, start-up moved the port to a free random one.
    EXPECT_NE(saved.find("client_port = " + std::to_string(client.state().client_port) + "\n"),
              std::string::npos);
    EXPECT_NE(saved.find("nickname = " + client.state().nickname + "\n"), std::string::npos);
    EXPECT_NE(saved.find("download_folder = dl/nested\n"), std::string::npos);
}
