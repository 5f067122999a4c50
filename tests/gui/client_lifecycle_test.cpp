// A whole client in this process: the start-up steps that touch files, and the shutdown.
#include <gtest/gtest.h>

#include "app/file_explorer_client.h"
#include "core/app_log.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "ui/main_window.h"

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
    EXPECT_EQ(client.main_window()->windowTitle().toStdString(),
              "|Zandrel| P2P File Sharing - Admin");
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

TEST(ClientLifecycle, ASettingsFileThatCannotBeReadWholeIsKeptAndItsKeyCarried) {
    using namespace std::string_literals;
    const std::string key_line = "security_key = 0123456789abcdef0123456789abcdef\n";
    struct Case {
        const char* what;
        std::string file;
    };
    const Case cases[] = {
        {"duplicate key", "[Client]\nnickname = Ann\nnickname = Bob\n" + key_line},
        {"truncated", "[Client]\n" + key_line + "nickname = Ann\nshared_fold"},
        {"binary", "[Client]\nnickname = Ann\n\x00\xff\xfe\x01\x89PNG\n"s + key_line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::Sandbox box;
        log::configure((box / "p2p_client.log").string());
        box.write("client_settings.ini", c.file);
        {
            // Start-up's own save, after the port fallback, is the first one here.
            FileExplorerClient client(options_for(box));
            EXPECT_NE(client.main_window()->status_text().indexOf(
                          QStringLiteral("; kept it as client_settings.ini.unreadable-")),
                      -1)
                << client.main_window()->status_text().toStdString();
            client.on_closing();
        }
        log::close_file();
        std::vector<std::filesystem::path> copies;
        for (const auto& e : std::filesystem::directory_iterator(box.path()))
            if (e.path().filename().string().starts_with("client_settings.ini.unreadable-"))
                copies.push_back(e.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(box.read(copies[0].filename().string()) == c.file);
        EXPECT_NE(box.read("client_settings.ini").find(key_line), std::string::npos);
        const std::string logged = box.read("p2p_client.log");
        const std::string warning =
            "WARNING - Settings file could not be read whole; kept it as " + copies[0].string();
        EXPECT_NE(logged.find(warning), std::string::npos) << logged;
        EXPECT_EQ(logged.find(warning), logged.rfind(warning));
    }
}
