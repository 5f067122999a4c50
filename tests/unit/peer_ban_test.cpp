// Banned users at the peer file server: every request from an address the hub's user list
// gives a banned nickname is refused with "Access denied", other addresses are served, and the
// addresses follow each new user list. Downloaders connect from 127.0.0.2 and 127.0.0.3.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/app_log.h"
#include "fixtures/peer_protocol.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "peer/banned_addresses.h"
#include "peer/peer_file_server.h"
#include "server/users_list.h"
#include "wire/message.h"
#include "wire/reverse_connection.h"

using namespace zandrel;
using wire::Json;
namespace fs = std::filesystem;

namespace {

using test::poll_for;

// A user_list's `users` as our hub sends it.
Json users(std::initializer_list<std::pair<const char*, const char*>> entries) {
    Json list = Json::array();
    for (const auto& [nickname, address] : entries)
        list.push_back(Json{{"nickname", nickname}, {"address", address}});
    return list;
}

class PeerBanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(box / "share");
        file = box.write("share/a.txt", "hello").string();
        log::configure((box / "p2p_client.log").string());
        state.client_port = 0;
        state.shared_folders.replace({(box / "share").string()});
        server = std::make_unique<peer::PeerFileServer>(state);
        server->start();
        ASSERT_TRUE(poll_for([this] { return server->bind_finished(); }));
        port = server->listening_port();
        ASSERT_GT(port, 0);
        follower = std::make_unique<peer::BanFollower>(server->banned_addresses());
    }
    void TearDown() override {
        server.reset();
        log::close_file();
    }
    // The raw reply to a request sent from `source`.
    std::string reply_to(const std::string& source, const Json& request) {
        auto socket = test::connect_from(source, port);
        socket.set_timeout(10);
        socket.send_all(wire::dumps(request));
        return test::read_to_end(socket);
    }
    bool served(const std::string& source) {
        auto socket = test::connect_from(source, port);
        socket.set_timeout(10);
        socket.send_all(wire::dumps(download()));
        const auto reply = test::read_peer_reply(socket);
        return reply && reply->complete && reply->body == "hello";
    }
    bool refused(const std::string& source) {
        return reply_to(source, download()) == R"({"error": "Access denied"})";
    }
    Json download() const { return Json{{"command", "download"}, {"file_path", file}}; }
    void user_list(const Json& list) {
        follower->follow_user_list(server::addresses_by_nickname(list));
    }
    std::string log_text() {
        log::flush();
        return test::read_file(box / "p2p_client.log");
    }

    test::Sandbox box;
    std::string file;
    ClientState state;
    std::unique_ptr<peer::PeerFileServer> server;
    std::unique_ptr<peer::BanFollower> follower;
    int port = 0;
};

}  // namespace

TEST_F(PeerBanTest, EveryRequestFromABannedAddressIsRefusedAndOthersAreServed) {
    ASSERT_TRUE(served("127.0.0.2"));
    follower->set_banned({"pest"});
    // A hub listening on both families may name an IPv4 member IPv4-mapped.
    user_list(users({{"pest", "::ffff:127.0.0.2"}, {"friend", "127.0.0.3"}}));
    EXPECT_TRUE(refused("127.0.0.2"));
    EXPECT_TRUE(served("127.0.0.3"));
    const Json others[] = {
        Json{{"command", "search_files"}, {"query", "a"}},
        Json{{"command", "download_folder"}, {"folder_path", (box / "share").string()}},
        Json{{"command", "no such command"}},
    };
    for (const auto& request : others)
        EXPECT_EQ(reply_to("127.0.0.2", request), R"({"error": "Access denied"})") << request;
    EXPECT_TRUE(poll_for([&] {
        return log_text().find("Refused a request from banned address 127.0.0.2\n") !=
               std::string::npos;
    })) << log_text();
    // Nobody else but the banned nickname counts: the friend's address stays served.
    follower->set_banned({"pest", "nobody here"});
    EXPECT_TRUE(served("127.0.0.3"));
    follower->set_banned({});
    EXPECT_TRUE(served("127.0.0.2"));
}

TEST_F(PeerBanTest, TheBanFollowsTheAddressesOfEachNewUserList) {
    follower->set_banned({"pest"});
    user_list(users({{"pest", "127.0.0.2"}}));
    ASSERT_TRUE(refused("127.0.0.2"));
    struct Step {
        const char* what;
        Json list;
        bool two_refused;
        bool three_refused;
    };
    const Step steps[] = {
        {"moved to another address", users({{"pest", "127.0.0.3"}, {"friend", "127.0.0.2"}}), false,
         true},
        // Off the hub, the pest still knows our address: it stays banned where last seen.
        {"left the hub", users({{"friend", "127.0.0.2"}}), false, true},
        {"its old address now someone else's", users({{"other", "127.0.0.3"}}), false, false},
        {"back from both families", users({{"pest", "127.0.0.2"}, {"pest", "::ffff:127.0.0.3"}}),
         true, true},
        // Our hub takes "PEST" for "pest": the same member.
        {"back under another case", users({{"PEST", "127.0.0.2"}}), true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        user_list(step.list);
        EXPECT_EQ(refused("127.0.0.2"), step.two_refused);
        EXPECT_EQ(served("127.0.0.2"), !step.two_refused);
        EXPECT_EQ(refused("127.0.0.3"), step.three_refused);
    }
}

// A hub's connect_to_me names an address to dial: a banned one is never dialled, and another
// that is not banned still is.
TEST_F(PeerBanTest, AReverseConnectionToABannedAddressIsNotDialled) {
    auto banned = net::TcpListener::bind("127.0.0.2", 0);
    auto allowed = net::TcpListener::bind("127.0.0.3", 0);
    follower->set_banned({"pest"});
    user_list(users({{"pest", "127.0.0.2"}}));
    server->serve_reverse("127.0.0.2", banned.port(), wire::random_connection_token());
    EXPECT_NE(log_text().find("Not connecting to banned address 127.0.0.2"), std::string::npos);
    server->serve_reverse("127.0.0.3", allowed.port(), wire::random_connection_token());
    auto dialled = allowed.accept();
    EXPECT_TRUE(dialled.valid());
    // Every thread joined, any dial has reached the banned listener's queue; a probe that
    // connects now is accepted first only when nothing came before it.
    server->stop();
    auto probe = net::TcpSocket::connect("127.0.0.2", banned.port(), 10);
    std::string first_in_queue;
    banned.accept(&first_in_queue);
    EXPECT_EQ(first_in_queue, "127.0.0.1:" + std::to_string(probe.local_port()));
}

TEST(CanonicalAddress, EachFormOfAnAddressIsOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"::ffff:127.0.0.2", "127.0.0.2"},
        {"::FFFF:7f00:2", "127.0.0.2"},
        {"[::ffff:127.0.0.2]", "127.0.0.2"},
        {"2001:DB8:0:0::1", "2001:db8::1"},
        {"[2001:db8::1]", "2001:db8::1"},
        {"::1", "::1"},
        {"fe80::1%eth0", "fe80::1"},
        {"[FE80::1%2]", "fe80::1"},
        {"not an address", "not an address"},
    };
    for (const auto& [written, canonical] : cases)
        EXPECT_EQ(peer::canonical_address(written), canonical) << written;
}

// What the ban reads of a user list: every address of a nickname, of both families, whatever
// else a hostile list holds.
TEST(AddressesByNickname, EveryAddressOfEachNicknameAndNothingElse) {
    const Json list = Json::parse(R"([
        {"nickname": "pest", "address": "127.0.0.2", "address6": ["2001:db8::2", 40001]},
        {"nickname": "pest", "address": "127.0.0.3"},
        {"nickname": "quiet"},
        {"nickname": "odd", "address": 7, "address6": ["", 40001]},
        {"nickname": "odder", "address6": "2001:db8::3"},
        {"nickname": "oddest", "address6": [7, 40001]},
        "a bare name", 12, null
    ])");
    const server::AddressesByNickname expected = {
        {"pest", {"127.0.0.2", "127.0.0.3", "2001:db8::2"}}};
    EXPECT_EQ(server::addresses_by_nickname(list), expected);
    EXPECT_TRUE(server::addresses_by_nickname(Json::object()).empty());
}
