// A whole client that bans a member, on the real zandrel-hub: its file server refuses the
// address the hub's user list gives the banned nickname, serves every other, and follows the
// member to a new address when they come back from one. Members connect from 127.0.0.2 and
// 127.0.0.3.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/file_explorer_client.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hub_process.h"
#include "fixtures/peer_protocol.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/registered_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "wire/message.h"

using namespace zandrel;
using namespace std::chrono_literals;
using wire::Json;

namespace {

// The raw reply of the sharer's file server to a download asked from `source`.
std::string reply_from(int port, const std::string& source, const std::string& file) {
    auto socket = test::connect_from(source, port);
    socket.set_timeout(10);
    socket.send_all(wire::dumps(Json{{"command", "download"}, {"file_path", file}}));
    return test::read_to_end(socket);
}

}  // namespace

TEST(BanUsers, TheBannedMembersAddressIsRefusedAndFollowedToItsNextOne) {
    test::HubProcess hub;
    test::Sandbox box;
    const std::string share = (box / "share").string();
    const std::string file = box.write("share/a.txt", "hello").string();
    auto sharer = test::start_registered_client(
        box, "sharer", fmt::format("shared_folders = {}\nbanned_users = [\"pest\"]\n", share), hub,
        std::make_shared<test::FakeDesktop>());
    ASSERT_TRUE(sharer);
    peer::PeerFileServer& files = sharer->peer_file_server();
    ASSERT_TRUE(test::wait_for([&] { return files.listening_port() != 0; }));
    const int port = files.listening_port();
    const std::string refused = R"({"error": "Access denied"})";
    auto served = [&](const std::string& source) {
        return reply_from(port, source, file).ends_with("hello");
    };
    ASSERT_TRUE(served("127.0.0.2"));

    {
        test::RawClient pest(test::connect_from("127.0.0.2", hub.port()));
        ASSERT_EQ(test::registered(pest, hub, "0ddba11a", "pest")["status"], "success");
        ASSERT_TRUE(test::wait_for([&] { return files.banned_addresses().contains("127.0.0.2"); }));
        EXPECT_EQ(reply_from(port, "127.0.0.2", file), refused);
        EXPECT_TRUE(served("127.0.0.3"));
    }

    // Back from another address: the new one is refused, and the old one freed.
    test::RawClient pest(test::connect_from("127.0.0.3", hub.port()));
    ASSERT_EQ(test::registered(pest, hub, "0ddba11a", "pest")["status"], "success");
    ASSERT_TRUE(test::wait_for([&] { return files.banned_addresses().contains("127.0.0.3"); }));
    EXPECT_EQ(reply_from(port, "127.0.0.3", file), refused);
    EXPECT_TRUE(served("127.0.0.2"));

    // Unbanned in the list (as a user menu does it), served at once, and saved.
    sharer->state().banned_users.remove("pest");
    EXPECT_TRUE(served("127.0.0.3"));
    EXPECT_NE(box.read("sharer/client_settings.ini").find("banned_users = []\n"),
              std::string::npos);
}
