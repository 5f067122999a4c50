// A user's info as our file server answers it and as the client reads it from any peer: ours,
// one built to the base protocol, and hostile ones.
#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/visible_text.h"
#include "fixtures/peer_protocol.h"
#include "fixtures/qt_core_environment.h"
#include "fixtures/sandbox.h"
#include "fixtures/scripted_peer.h"
#include "fixtures/wait_for.h"
#include "index/share_indexes.h"
#include "net/tcp_socket.h"
#include "peer/peer_file_server.h"
#include "peer/upload_list.h"
#include "people/user_info_fetch.h"
#include "zandrel_version.h"

using namespace zandrel;
using people::UserInfoOutcome;
using wire::Json;

namespace {

// Asks the peer at 127.0.0.1:port and waits for the outcome on this (the UI) thread.
UserInfoOutcome ask(int port, double timeout_s = 2.0) {
    people::UserInfoFetcher fetcher(nullptr, timeout_s);
    QObject receiver;
    std::optional<UserInfoOutcome> outcome;
    fetcher.fetch("bob", {"127.0.0.1", port, "", 0}, &receiver,
                  [&](const UserInfoOutcome& o) { outcome = o; });
    EXPECT_TRUE(test::wait_for([&] { return outcome.has_value(); }));
    return outcome.value_or(UserInfoOutcome{});
}

}  // namespace

TEST(UserInfo, OurServerTellsTheDescriptionTheShareAndTheClient) {
    test::Sandbox box;
    box.write("share/a.txt", "12345");
    box.write("share/music/b.mp3", std::string(1000, 'x'));
    box.write("share/music/old/c.mp3", "xy");
    const std::string share = (box / "share").string();
    ClientState state;
    state.client_port = 0;
    state.shared_folders.replace({share});
    state.user_description.set("Line one\n  line two\n");
    index::ShareIndexes indexes(index::WatchOptions{{}, false});
    indexes.sync({share});
    peer::UploadList uploads;
    peer::PeerFileServer server(state);
    server.set_user_info_sources({[&] { return indexes.totals(*state.shared_folders.snapshot()); },
                                  [&] { return uploads.sending_count(); }});
    uploads.upload_started({1, "127.0.0.1:5000", share + "/a.txt", false, 5});
    server.start();
    ASSERT_TRUE(test::poll_for([&] { return server.bind_finished(); }));

    const UserInfoOutcome outcome = ask(server.listening_port());
    ASSERT_TRUE(outcome.info) << outcome.error;
    EXPECT_EQ(outcome.info->description, "Line one\n  line two\n");
    EXPECT_EQ(outcome.info->shared_files, 3u);
    EXPECT_EQ(outcome.info->shared_folders, 3u);  // the shared folder, music, music/old
    EXPECT_EQ(outcome.info->shared_size, 1007u);
    EXPECT_EQ(outcome.info->uploads_running, 1u);
    EXPECT_EQ(outcome.info->client, "Zandrel");
    EXPECT_EQ(outcome.info->version, ZANDREL_VERSION);
}

// Each answer counts the whole share: a crowd asking at once is told to come back, not
// given a count each.
TEST(UserInfo, OurServerCountsForOnlyAFewAtOnce) {
    ClientState state;
    state.client_port = 0;
    peer::PeerFileServer server(state);
    // Counts that take as long as the test wants, as over a share of millions of files.
    std::promise<void> counted;
    const std::shared_future<void> may_finish = counted.get_future().share();
    std::atomic<std::size_t> counting{0};
    server.set_user_info_sources({[&] {
                                      ++counting;
                                      may_finish.wait();
                                      return shares::ShareTotals{};
                                  },
                                  {}});
    // However the test ends, the counts finish before the server joins their threads.
    struct Release {
        std::promise<void>& counted;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) counted.set_value();
        }
        ~Release() { now(); }
    } release{counted};
    server.start();
    ASSERT_TRUE(test::poll_for([&] { return server.bind_finished(); }));
    const int port = server.listening_port();
    const Json request{{"command", "user_info"}};
    std::vector<net::TcpSocket> waiting;
    for (std::size_t i = 0; i < peer::PeerFileServer::max_user_info_answers; ++i)
        waiting.push_back(test::send_peer_request(port, request));
    ASSERT_TRUE(test::poll_for(
        [&] { return counting.load() == peer::PeerFileServer::max_user_info_answers; }));
    EXPECT_EQ(test::peer_exchange(port, request), R"({"error": "Server busy"})");
    release.now();
    for (auto& socket : waiting)
        EXPECT_NE(test::read_to_end(socket).find("\"success\""), std::string::npos);
    EXPECT_TRUE(ask(port).info) << "each turn given back";
}

TEST(UserInfo, PeersWithoutItOrWithBrokenRepliesGetAPlainText) {
    const std::string none = "bob's client does not offer user info";
    struct Case {
        const char* name;
        std::string reply;
        std::string error;                       // "" when the info is read
        std::optional<std::size_t> description;  // the length kept
    };
    const std::string long_text(5000, 'd');
    const Case cases[] = {
        {"a peer of the base protocol", R"({"error": "Unknown command"})", none, {}},
        {"closed without a reply", "", none, {}},
        {"another refusal, its text made visible",
         R"({"error": "Access denied\u001b[2J"})",
         "bob refused: Access denied\x1b[2J",
         {}},
        {"not JSON", "<html>", "bob sent a reply that is not user info", {}},
        {"not a success", R"({"status": "later"})", "bob sent a reply that is not user info", {}},
        // Larger than the bound: only 64 KiB is gathered, which is no whole message.
        {"past 64 KiB",
         R"({"status": "success", "description": ")" + std::string(70 * 1024, 'x') + "\"}",
         "bob sent a reply that is not user info",
         {}},
        {"a description past 4 KiB is cut",
         R"({"status": "success", "description": ")" + long_text + "\"}", "", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedPeer peer({{c.reply}});
        const UserInfoOutcome outcome = ask(peer.port());
        ASSERT_EQ(peer.requests().size(), 1u);
        EXPECT_EQ(Json::parse(peer.requests()[0]), (Json{{"command", "user_info"}}));
        if (c.error.empty()) {
            ASSERT_TRUE(outcome.info) << outcome.error;
            EXPECT_EQ(outcome.info->description.size(), *c.description);
        } else {
            EXPECT_FALSE(outcome.info);
            EXPECT_EQ(outcome.error, c.error);
        }
    }
}

TEST(UserInfo, APeerThatNeverAnswersIsGivenUpAfterTheTimeOut) {
    // Accepts and keeps the connection open without a word.
    auto listener = net::TcpListener::bind("127.0.0.1", 0);
    const UserInfoOutcome outcome = ask(listener.port(), 0.3);
    EXPECT_FALSE(outcome.info);
    EXPECT_EQ(outcome.error, "bob's client does not offer user info");
}

TEST(UserInfo, AMultiLineTextKeepsItsLineBreaksAndShowsEverythingElse) {
    EXPECT_EQ(visible_lines("a\r\nb\tc\n\x1b[31m\xe2\x80\xae"), "a\nb\\tc\n\\u001b[31m\\u202e");
    EXPECT_EQ(visible_lines(""), "");
    EXPECT_EQ(visible_lines("end\n"), "end\n");
}
