// A whole client in this process serves its shared folder to a peer on loopback and shows its
// file server's port on the status line.
#include <gtest/gtest.h>

#include "app/file_explorer_client.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/peer_protocol.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "ui/main_window.h"

using namespace zandrel;

// Runs from the settings file to the closed port, with a real download in between. The private
// file exists too, so its refusal comes from the sharing rule and not from a missing file.
TEST(PeerClient, ServesTheSharedFolderAndShowsThePort) {
    test::Sandbox box;
    box.write("shared/song.ogg", "ogg bytes");
    box.write("private/diary.txt", "secret");
    // Written before the client is built, and naming only the shared folder, which leaves the
    // private one outside.
    box.write("client_settings.ini",
              "[Client]\nshared_folders = " + (box / "shared").string() + "\n");
    ClientOptions o;
    o.working_dir = box.str();
    o.desktop = std::make_shared<test::FakeDesktop>();
    // Closing the client must not end the test process.
    o.exit_process_on_close = false;
    FileExplorerClient client(std::move(o));

    auto* window = client.main_window();
    ASSERT_TRUE(test::wait_for(
        [&] { return window->status_text().startsWith(QStringLiteral("File server: port ")); }));
    // Read only after the status line has announced the port, since the server may start later
    // than the constructor returns.
    const int port = client.state().client_port;
    EXPECT_EQ(window->status_text().toStdString(), "File server: port " + std::to_string(port));
    const auto reply = test::fetch(
        port,
        wire::Json{{"command", "download"}, {"file_path", (box / "shared/song.ogg").string()}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "ogg bytes");
    EXPECT_EQ(
        test::peer_exchange(port, wire::Json{{"command", "download"},
                                             {"file_path", (box / "private/diary.txt").string()}}),
        R"({"error": "Access denied"})");

    client.on_closing();
    // The port may stay open for a moment after closing, so a successful connection means try
    // again and a NetError is the result waited for.
    EXPECT_TRUE(test::wait_for([&] {
        try {
            net::TcpSocket::connect("127.0.0.1", port, 1);
            return false;
        } catch (const net::NetError&) {
            return true;
        }
    }));
}
