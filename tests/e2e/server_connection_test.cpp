// Client cores (ClientState + ServerConnection) against the real zandrel-hub on loopback, and
// against a scripted server where the hub cannot misbehave on purpose.
#include "server/server_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "base/app_log.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hostile_json.h"
#include "fixtures/hub_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/scripted_hub.h"
#include "fixtures/stable_port.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"
#include "server/message_split.h"
#include "wire/reachability_message.h"
#include "wire/receive.h"
#include "wire/search_request_message.h"
#include "wire/server_messages.h"

using namespace zandrel;
using namespace std::chrono_literals;
using wire::Json;

namespace {

// One client's core with everything it shows recorded.
struct Client {
    // The state and the desktop are handed to the connection's constructor, so they have to be
    // declared before it.
    ClientState state;
    test::FakeDesktop desktop;
    // These stand in for the entry fields. The connection reads them through callbacks, so a test
    // can change one and the next call sees the new text.
    std::string server_text, port_text, nickname_text;
    int saves = 0;
    server::ServerConnection connection;

    std::vector<QString> statuses, system_lines, titles, entry_texts;
    std::vector<bool> indicator;
    std::vector<std::vector<server::UserRow>> rows;
    std::vector<Json> chats, pms, histories;

    // answer_search: what the client answers to searches the hub asks over the connection.
    Client(const std::string& nickname, const std::string& host, int port, const std::string& key,
           const std::string& peer_id,
           std::function<Json(const std::string&)> answer_search = nullptr)
        : connection(state, desktop, {{}, [this] { ++saves; }, std::move(answer_search)}) {
        state.peer_id = peer_id;
        state.nickname = nickname;
        state.security_key = key;
        state.client_port = 40000 + std::stoi(peer_id.substr(6), nullptr, 16);
        state.external_ip = "203.0.113.7";
        server_text = host;
        port_text = std::to_string(port);
        nickname_text = nickname;
        connection.set_entry_texts({[this] { return server_text; }, [this] { return port_text; },
                                    [this] { return nickname_text; }});
        using SC = server::ServerConnection;
        QObject::connect(&connection, &SC::status_changed, &connection,
                         [this](const QString& s) { statuses.push_back(s); });
        QObject::connect(&connection, &SC::system_message, &connection,
                         [this](const QString& s) { system_lines.push_back(s); });
        QObject::connect(&connection, &SC::title_nickname_changed, &connection,
                         [this](const QString& s) { titles.push_back(s); });
        QObject::connect(&connection, &SC::nickname_entry_changed, &connection,
                         [this](const QString& s) {
                             entry_texts.push_back(s);
                             nickname_text = s.toStdString();
                         });
        QObject::connect(&connection, &SC::connection_indicator_changed, &connection,
                         [this](bool c) { indicator.push_back(c); });
        QObject::connect(&connection, &SC::users_changed, &connection,
                         [this](const std::vector<server::UserRow>& r) { rows.push_back(r); });
        QObject::connect(&connection, &SC::chat_message_received, &connection,
                         [this](const Json& m) { chats.push_back(m); });
        QObject::connect(&connection, &SC::private_message_received, &connection,
                         [this](const Json& m) { pms.push_back(m); });
        QObject::connect(&connection, &SC::chat_history_received, &connection,
                         [this](const Json& m) { histories.push_back(m); });
    }
    Client(const std::string& nickname, const test::HubProcess& hub, const std::string& peer_id)
        : Client(nickname, hub.host(), hub.port(), hub.key(), peer_id) {}

    // Gives the latest status, or a null string before the first.
    QString status() const { return statuses.empty() ? QString() : statuses.back(); }
    // Looks through the whole record, for texts that a later status may already have replaced.
    bool saw_status(const QString& s) const {
        return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
    }
    bool saw_line(const QString& s) const {
        return std::find(system_lines.begin(), system_lines.end(), s) != system_lines.end();
    }
    // Only the last list received counts. The result is empty both before any list arrives and
    // after an empty one, so tests that must tell these apart look at rows itself.
    std::vector<std::string> row_texts() const {
        std::vector<std::string> out;
        if (!rows.empty())
            for (const auto& r : rows.back()) out.push_back(r.text);
        return out;
    }
    // Registration runs to its end inside the call, so the connected state read right after it is
    // the outcome.
    bool connect_now() {
        connection.register_with_server();
        return connection.connected_to_server();
    }
};

// Positive when b is the later time.
double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

TEST(ServerConnection, RegistrationSequenceAsTheHubSeesIt) {
    // The pauses a user's client takes after registering, which other tests run short.
    test::ScopedEnv default_pauses("ZANDREL_FOLLOW_UP_PAUSE_MS", std::nullopt);
    test::Sandbox box;
    log::configure((box / "p2p_client.log").string());
    test::HubProcess hub;
    Client me("me", hub, "aaaa0001");
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(me.connect_now());
    EXPECT_TRUE(me.saw_status(QStringLiteral("Connected to server 127.0.0.1:%1").arg(hub.port())));
    EXPECT_EQ(me.status(), QStringLiteral("Refreshing user list..."));
    EXPECT_EQ(me.indicator, std::vector<bool>{true});

    ASSERT_TRUE(
        test::wait_for([&] { return me.row_texts() == std::vector<std::string>{"me (You)"}; }));
    EXPECT_TRUE(test::wait_for(
        [&] { return me.status() == QStringLiteral("Connected - 1 users online"); }));
    ASSERT_TRUE(test::wait_for([&] { return me.histories.size() == 1; }));
    // The sequence's request and the refresh's first tick, which follows at once.
    ASSERT_TRUE(test::wait_for(
        [&] { return hub.lines_with("Received get_user_list from aaaa0001").size() >= 2; }));

    const auto reg = hub.lines_with("Received register from");
    const auto history = hub.lines_with("Received get_chat_history from aaaa0001");
    const auto lists = hub.lines_with("Received get_user_list from aaaa0001");
    ASSERT_EQ(reg.size(), 1u);
    ASSERT_EQ(history.size(), 1u);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_LT(seconds_between(before, reg[0].at), 0.3);
    const double to_history = seconds_between(reg[0].at, history[0].at);
    const double to_list = seconds_between(history[0].at, lists[0].at);
    // The times are those at which the hub's log lines reached us through a pipe, so a busy
    // machine blurs them; the bounds still tell a wait of 0.5 s and 0.2 s from none.
    EXPECT_GT(to_history, 0.3);
    EXPECT_LT(to_history, 1.2);
    EXPECT_GT(to_list, 0.1);
    EXPECT_LT(to_list, 0.6);
    EXPECT_LT(seconds_between(lists[0].at, lists[1].at), 0.1);  // the first tick, at once

    me.connection.disconnect_from_server();
    EXPECT_EQ(me.status(), QStringLiteral("Disconnected from server"));
    EXPECT_TRUE(me.rows.back().empty());
    EXPECT_FALSE(me.connection.has_server_connection());
    log::close_file();
    const std::string written = test::read_file(box / "p2p_client.log");
    EXPECT_NE(written.find("Registering with client port: 40001"), std::string::npos);
    EXPECT_EQ(written.find(hub.key()), std::string::npos);
}

// The three cases fail at different stages: the hub refuses the key, nobody listens on the port,
// and the port text is no number. Each must leave the client as if it had never connected.
TEST(ServerConnection, FailedRegistrationsLeaveNoConnection) {
    test::HubProcess hub;
    // Binding to port 0 gets a free port from the system. Closing the listener leaves a port
    // number on which a connection is refused.
    auto closed = net::TcpListener::bind("127.0.0.1", 0);
    const int closed_port = closed.port();
    closed.close();
    struct Case {
        std::string key, port;
        QString status;
    };
    const std::vector<Case> cases = {
        {"ffffffffffffffffffffffffffffffff", std::to_string(hub.port()),
         QStringLiteral("Connection denied: Invalid security key")},
        {hub.key(), std::to_string(closed_port),
         QStringLiteral("Connection refused - server may be down")},
        {hub.key(), "88x8",
         QStringLiteral("Connection error: invalid literal for int() with base 10: '88x8'")},
    };
    for (const auto& c : cases) {
        Client me("me", hub.host(), hub.port(), c.key, "bbbb0002");
        // The constructor filled in the hub's port, so the case's own text is put in its place
        // before connecting.
        me.port_text = c.port;
        EXPECT_FALSE(me.connect_now());
        EXPECT_EQ(me.status(), c.status);
        EXPECT_FALSE(me.connection.has_server_connection());
        // The client may leave the indicator untouched or signal "off". It must not end on "on".
        EXPECT_TRUE(me.indicator.empty() || !me.indicator.back());
    }
    // Only the wrong key reached the hub: nothing is sent for a Port entry that is no number.
    // The hub's log arrives through a pipe, possibly after its reply did.
    ASSERT_TRUE(hub.wait_for_line("Received register"));
    EXPECT_EQ(hub.lines_with("Received register").size(), 1u);
}

TEST(ServerConnection, JoinsLeavesAndTheUsersList) {
    test::HubProcess hub;
    Client alice("alice", hub, "aaaa0001");
    ASSERT_TRUE(alice.connect_now());
    ASSERT_TRUE(test::wait_for(
        [&] { return alice.row_texts() == std::vector<std::string>{"alice (You)"}; }));
    // The hub's log arrives through a pipe, possibly after the list it logs: the request that
    // filled alice's list is counted before the join's is looked for.
    ASSERT_TRUE(test::wait_for(
        [&] { return !hub.lines_with("Received get_user_list from aaaa0001").empty(); }));
    const std::size_t asked_before = hub.lines_with("Received get_user_list from aaaa0001").size();

    Client bob("bob", hub, "bbbb0002");
    ASSERT_TRUE(bob.connect_now());
    ASSERT_TRUE(
        test::wait_for([&] { return alice.saw_line(QStringLiteral("bob joined the chat")); }));
    const auto joined_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::wait_for([&] {
        return alice.row_texts() == std::vector<std::string>{"alice (You)", "bob"};
    }));
    // The list may come unasked first (bob's port is closed, and the hub says so at once):
    // the refresh that the join starts is waited for on its own.
    ASSERT_TRUE(test::wait_for([&] {
        return hub.lines_with("Received get_user_list from aaaa0001").size() > asked_before;
    }));
    const auto asked = hub.lines_with("Received get_user_list from aaaa0001");
    const double delay = seconds_between(joined_at, asked[asked_before].at);
    EXPECT_GT(delay, 0.02);
    EXPECT_LT(delay, 0.5);
    EXPECT_TRUE(test::wait_for([&] {
        return alice.status() == QStringLiteral("Connected - 2 users online");
    })) << alice.status().toStdString();

    bob.connection.disconnect_from_server();
    ASSERT_TRUE(
        test::wait_for([&] { return alice.saw_line(QStringLiteral("bob left the chat")); }));
    EXPECT_TRUE(test::wait_for(
        [&] { return alice.row_texts() == std::vector<std::string>{"alice (You)"}; }));
}

// The UPnP fallback registers again once the port has changed, and the start-up timer then
// registers once more: the room hears neither as a leave and a join.
TEST(ServerConnection, RegisteringAgainWhileConnectedIsNoLeaveAndJoinInTheRoom) {
    test::HubProcess hub;
    Client alice("alice", hub, "aaaa0001");
    Client bob("bob", hub, "bbbb0002");
    ASSERT_TRUE(alice.connect_now());
    ASSERT_TRUE(bob.connect_now());
    ASSERT_TRUE(
        test::wait_for([&] { return alice.saw_line(QStringLiteral("bob joined the chat")); }));
    for (const char* line : {"back once", "back twice"}) {
        ASSERT_TRUE(bob.connect_now());
        bob.connection.send_message(wire::make_send_chat("bbbb0002", "bob", line));
        // The room's lines reach alice in the order the hub sent them.
        ASSERT_TRUE(test::wait_for(
            [&] { return !alice.chats.empty() && alice.chats.back()["message"] == line; }));
    }
    EXPECT_FALSE(alice.saw_line(QStringLiteral("bob left the chat")));
    EXPECT_EQ(std::count(alice.system_lines.begin(), alice.system_lines.end(),
                         QStringLiteral("bob joined the chat")),
              1);
    EXPECT_TRUE(test::wait_for(
        [&] { return hub.lines_with("bob (bbbb0002) resumed its session").size() == 2; }));
}

// The request carries the name of the list the client holds, which lets the hub answer briefly
// when nothing changed. The test goes through the three states: no list held, the held list still
// current, and the held list out of date.
TEST(ServerConnection, RefreshesOfAnUnchangedListNameTheListHeld) {
    test::HubProcess hub;
    Client me("me", hub, "aaaa0001");
    ASSERT_TRUE(me.connect_now());
    const std::string asked = "Received get_user_list from aaaa0001";
    // Both early requests must be logged and answered first. An answer still on its way would
    // otherwise be counted as the refresh's own.
    ASSERT_TRUE(test::wait_for([&] {
        return hub.lines_with(asked).size() == 2 && me.rows.size() == 2 &&
               me.status() == QStringLiteral("Connected - 1 users online");
    }));
    // Both first requests name no list: the client held none.
    for (const auto& line : hub.lines_with(asked))
        EXPECT_NE(line.text.find(asked + " holding list ''"), std::string::npos) << line.text;

    // A refresh names the list held; the hub's short reply shows it again as it was.
    me.connection.refresh_users_list();
    EXPECT_EQ(me.status(), QStringLiteral("Refreshing user list..."));
    // The unchanged list is signalled again, so the count of row updates rises to three although
    // the content is the same.
    ASSERT_TRUE(test::wait_for([&] {
        return me.rows.size() == 3 && me.status() == QStringLiteral("Connected - 1 users online");
    }));
    EXPECT_EQ(me.row_texts(), std::vector<std::string>{"me (You)"});
    const auto refresh = hub.lines_with(asked).back().text;
    // The first search also matches an empty name, because '' begins with the same quote. The
    // second rules that out, and together they require a name that is not empty.
    EXPECT_NE(refresh.find(asked + " holding list '"), std::string::npos) << refresh;
    EXPECT_EQ(refresh.find(asked + " holding list ''"), std::string::npos) << refresh;

    // Once the list changes, the refresh after a join brings it whole.
    test::RawClient bob(hub);
    // This member is a raw client, so the only refreshes in the hub's log for aaaa0001 come from
    // the client under test.
    ASSERT_EQ(test::registered(bob, hub, "bbbb0002", "bob")["status"], "success");
    ASSERT_TRUE(test::wait_for([&] {
        return me.row_texts() == std::vector<std::string>{"me (You)", "bob"};
    }));
    EXPECT_TRUE(test::wait_for(
        [&] { return me.status() == QStringLiteral("Connected - 2 users online"); }));
    me.connection.disconnect_from_server();
}

// Offline a change takes effect at once, online it waits for the server. The test runs through
// both, with a reserved name refused in between and a name in use refused at the end.
TEST(ServerConnection, NicknameChangesConnectedAndNot) {
    test::HubProcess hub;
    Client alice("alice", hub, "aaaa0001");
    Client bob("bob", hub, "bbbb0002");

    // Not connected: at once, saved, announced.
    alice.nickname_text = "  ally ";
    alice.connection.set_nickname();
    // The spaces around "  ally " are trimmed before the name is stored.
    EXPECT_EQ(alice.state.nickname, "ally");
    EXPECT_EQ(alice.saves, 1);
    EXPECT_EQ(alice.titles.back(), QStringLiteral("ally"));
    EXPECT_TRUE(alice.saw_line(QStringLiteral("Nickname changed from alice to ally")));

    // The reserved name is refused in any state.
    alice.nickname_text = "aDMin";
    alice.connection.set_nickname();
    ASSERT_EQ(alice.desktop.calls_of("error").size(), 1u);
    // The refusal is made without a server and quotes the reserved spelling, not the "aDMin" that
    // was typed.
    EXPECT_EQ(alice.desktop.calls_of("error")[0].title, "Invalid Nickname");
    EXPECT_EQ(alice.desktop.calls_of("error")[0].text,
              "The nickname 'ADMIN' is reserved and cannot be used.");
    // The entry is put back through nickname_entry_changed, whose slot in Client writes
    // nickname_text.
    EXPECT_EQ(alice.nickname_text, "ally");

    ASSERT_TRUE(alice.connect_now());
    ASSERT_TRUE(bob.connect_now());
    // Connected: nothing changes until the server answers.
    alice.nickname_text = "alicia";
    alice.connection.set_nickname();
    // Events have not been processed since the call, so this sees the state before the answer is
    // applied.
    EXPECT_EQ(alice.state.nickname, "ally");
    ASSERT_TRUE(test::wait_for([&] { return alice.state.nickname == "alicia"; }));
    EXPECT_TRUE(alice.saw_line(QStringLiteral("Nickname changed from ally to alicia")));
    // The first save was the offline change and the second is the accepted one. The refused
    // "aDMin" in between did not save.
    EXPECT_EQ(alice.saves, 2);
    // Bob gets the new name through his own users list, which shows that the hub changed it for
    // everyone and not just for alice.
    EXPECT_TRUE(test::wait_for([&] {
        return bob.row_texts() == std::vector<std::string>{"bob (You)", "alicia"};
    }));

    // A name already online is refused by the server; the entry goes back.
    alice.nickname_text = "bob";
    alice.connection.set_nickname();
    // The refusal arrives as a message from the server, so it is shown as a system line, where the
    // reserved name was stopped by an error dialog.
    ASSERT_TRUE(test::wait_for([&] {
        return alice.saw_line(
            QStringLiteral("Failed to update nickname: Nickname 'bob' is already in use"));
    }));
    EXPECT_EQ(alice.nickname_text, "alicia");
    EXPECT_EQ(alice.state.nickname, "alicia");
}

TEST(ServerConnection, ChatAndPrivateMessagesReachTheirSignals) {
    test::HubProcess hub;
    Client alice("alice", hub, "aaaa0001");
    Client bob("bob", hub, "bbbb0002");
    ASSERT_TRUE(alice.connect_now());
    ASSERT_TRUE(bob.connect_now());
    alice.connection.send_message(wire::make_send_chat("aaaa0001", "alice", "hello"));
    bob.connection.send_message(wire::make_private_message("bob", "alice", "psst"));
    // Both are waited for together because the two messages travel on separate connections and may
    // arrive in either order.
    ASSERT_TRUE(test::wait_for([&] { return !bob.chats.empty() && !alice.pms.empty(); }));
    EXPECT_EQ(bob.chats[0]["nickname"], "alice");
    EXPECT_EQ(bob.chats[0]["message"], "hello");
    EXPECT_EQ(alice.pms[0]["from"], "bob");
    // The own message relayed back is not shown again.
    test::wait_for([] { return false; }, 300ms);
    EXPECT_TRUE(alice.chats.empty());
}

TEST(ServerConnection, FolderReplyReachesTheAnnouncementWhileChatKeepsArriving) {
    test::HubProcess::Options options;
    options.extra_args = {"--chat-burst", "100000"};  // bob chats every 2 ms throughout
    test::HubProcess hub(options);
    test::Sandbox box;
    log::configure((box / "p2p_client.log").string());
    Client alice("alice", hub, "aaaa0001");
    Client bob("bob", hub, "bbbb0002");
    alice.state.shared_folders.replace({"/srv/one", "/srv/two"});
    ASSERT_TRUE(alice.connect_now());
    ASSERT_TRUE(bob.connect_now());

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread chatter([&] {
        while (!stop) {
            bob.connection.send_message(
                wire::make_send_chat("bbbb0002", "bob", "msg " + std::to_string(sent)));
            ++sent;
            std::this_thread::sleep_for(2ms);
        }
    });
    std::this_thread::sleep_for(100ms);
    const auto started = std::chrono::steady_clock::now();
    alice.connection.update_server_shared_folders();
    const double took = seconds_between(started, std::chrono::steady_clock::now());
    std::this_thread::sleep_for(100ms);
    stop = true;
    chatter.join();
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(test::wait_for(
        [&] { return alice.saw_status(QStringLiteral("Shared 2 folders with server")); }));
    // Every chat message reached the listener.
    EXPECT_TRUE(
        test::wait_for([&] { return static_cast<int>(alice.chats.size()) == sent.load(); }, 10s))
        << alice.chats.size() << " of " << sent.load();
    log::close_file();
    EXPECT_NE(test::read_file(box / "p2p_client.log")
                  .find("Server confirmed folder update: 2 folders registered"),
              std::string::npos);

    // Disconnected, the announcement does nothing.
    alice.connection.disconnect_from_server();
    const auto count = hub.lines_with("Received update_folders").size();
    alice.connection.update_server_shared_folders();
    EXPECT_EQ(hub.lines_with("Received update_folders").size(), count);
}

// Hubs started again on their port take one that no connection of the suite can be sitting on.
test::HubProcess::Options restartable_hub() {
    test::HubProcess::Options options;
    options.port = test::stable_port();
    return options;
}

// The one test of the default wait before registering again.
TEST(ServerConnection, HubKilledIsNoticedQuicklyAndTheClientRegistersAgainByItself) {
    test::HubProcess hub(restartable_hub());
    Client alice("alice", hub, "aaaa0001");
    ASSERT_TRUE(alice.connect_now());
    // Registration asks for the list twice (the request and the schedule's first tick): both
    // answers are in before the count is taken.
    ASSERT_TRUE(test::wait_for([&] {
        return alice.rows.size() == 2 &&
               alice.row_texts() == std::vector<std::string>{"alice (You)"};
    }));
    const std::size_t row_updates = alice.rows.size();

    hub.kill();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        test::wait_for([&] { return alice.saw_status(QStringLiteral("Connection lost")); }, 5s));
    EXPECT_LT(seconds_between(killed, std::chrono::steady_clock::now()), 3.0);
    EXPECT_FALSE(alice.connection.connected_to_server());
    EXPECT_FALSE(alice.indicator.back());
    EXPECT_EQ(alice.rows.size(), row_updates);              // the list keeps its last content
    EXPECT_TRUE(alice.connection.has_server_connection());  // the dead one, until Connect
    EXPECT_TRUE(alice.connection.reconnecting());
    const QString waiting = alice.status();
    EXPECT_TRUE(waiting == QStringLiteral("Reconnecting in 2 s...") ||
                waiting == QStringLiteral("Reconnecting in 1 s..."))
        << waiting.toStdString();

    // While the hub is away each attempt fails and the next waits longer.
    ASSERT_TRUE(test::wait_for(
        [&] { return alice.saw_status(QStringLiteral("Connection refused - server may be down")); },
        5s));
    EXPECT_TRUE(alice.connection.reconnecting());
    hub.start();
    ASSERT_TRUE(test::wait_for([&] { return alice.connection.connected_to_server(); }, 10s));
    EXPECT_TRUE(alice.indicator.back());
    EXPECT_FALSE(alice.connection.reconnecting());
    EXPECT_TRUE(hub.wait_for_line("Registered alice (aaaa0001)"));
}

TEST(ServerConnection, ConnectAndDisconnectTakeOverFromTheReconnection) {
    test::HubProcess hub(restartable_hub());
    Client alice("alice", hub, "aaaa0002");
    alice.connection.set_reconnect_first_wait(1s);
    ASSERT_TRUE(alice.connect_now());
    hub.kill();
    ASSERT_TRUE(test::wait_for([&] { return alice.connection.reconnecting(); }, 5s));
    // A Disconnect (the shutdown's) ends the waiting: no attempt follows.
    alice.connection.disconnect_from_server();
    EXPECT_FALSE(alice.connection.reconnecting());
    EXPECT_EQ(alice.status(), QStringLiteral("Disconnected from server"));
    hub.start();
    const auto registered = hub.lines_with("Registered alice").size();
    test::wait_for([] { return false; }, 2s);  // twice the first wait
    EXPECT_EQ(hub.lines_with("Registered alice").size(), registered);
    EXPECT_FALSE(alice.connection.connected_to_server());

    // The user's Connect at any moment: one registration, one generation. The default wait
    // leaves time to start the hub before the attempt.
    alice.connection.set_reconnect_first_wait(server::ReconnectBackoff::default_first_wait);
    ASSERT_TRUE(alice.connect_now());
    hub.kill();
    ASSERT_TRUE(test::wait_for([&] { return alice.connection.reconnecting(); }, 5s));
    hub.start();
    ASSERT_TRUE(alice.connect_now());
    EXPECT_FALSE(alice.connection.reconnecting());
    test::wait_for([] { return false; }, 3s);
    EXPECT_EQ(hub.lines_with("Registered alice").size(), registered + 2);
    EXPECT_TRUE(alice.connection.connected_to_server());
}

using test::ScriptedServer;

// The server accepts the registration but never sends a list. The client's requests are then
// driven by its schedule alone, first with no list at all and then with one whose age the test
// sets itself.
TEST(ServerConnection, RefreshScheduleWhenNoListArrives) {
    ScriptedServer server([](net::TcpSocket& s, const Json& m) {
        if (m["command"] == "register") s.send_all(wire::dumps(Json{{"status", "success"}}));
    });
    Client me("me", "127.0.0.1", server.listener.port(), "k", "cccc0003");
    ASSERT_TRUE(me.connect_now());
    // The first two requests are the registration's own and the schedule's first tick, which come
    // close together.
    ASSERT_TRUE(test::wait_for([&] { return server.commands("get_user_list").size() >= 2; }));
    // The list was never applied: a request each second.
    ASSERT_TRUE(test::wait_for([&] { return server.commands("get_user_list").size() >= 4; }, 5s));
    const auto asks = server.commands("get_user_list");
    // The third and fourth requests are used because both are regular ticks. The gap between the
    // first two would be almost nothing.
    const double gap = seconds_between(asks[2].first, asks[3].first);
    EXPECT_GT(gap, 0.8);
    EXPECT_LT(gap, 1.5);

    // Once a list is fresh, nothing goes out until it is more than 10 s old.
    me.connection.set_last_user_list_update(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
        8.5);
    // The list starts at 8.5 s old. This pause lets a request already on its way arrive before the
    // count. With the 900 ms after it the list is about 9.6 s old, still under 10, so no request
    // is due; it becomes due about 0.4 s later, within the 3 s allowed below.
    test::wait_for([] { return false; }, 200ms);
    const std::size_t settled = server.commands("get_user_list").size();
    test::wait_for([] { return false; }, 900ms);
    EXPECT_EQ(server.commands("get_user_list").size(), settled);
    ASSERT_TRUE(
        test::wait_for([&] { return server.commands("get_user_list").size() > settled; }, 3s));
    EXPECT_EQ(me.status(), QStringLiteral("Refreshing user list..."));
    me.connection.disconnect_from_server();
}

// The bad messages are sent one after another with a good one behind them, so the client must find
// where each ends, drop it and still recognise the next.
TEST(ServerConnection, HostilePushedMessagesAreDroppedAndTheNextOneArrives) {
    const std::string deep = test::nested_lists(test::hostile_depth);
    // They are a bare deep nesting, the same nesting inside a chat message and inside a user list,
    // a number too large for a double, and a nickname that is a number of 100000 digits.
    const std::vector<std::string> hostile = {
        deep,
        R"({"type": "chat_message", "nickname": "x", "message": )" + deep + "}",
        R"({"type": "user_list", "users": )" + deep + "}",
        R"({"type": "chat_message", "nickname": "x", "message": 1e999999})",
        R"({"type": "chat_message", "nickname": )" + std::string(100'000, '7') + "}",
    };
    std::atomic<bool> pushed = false;
    ScriptedServer server([&](net::TcpSocket& s, const Json& m) {
        if (m["command"] == "register") s.send_all(wire::dumps(Json{{"status", "success"}}));
        // After the registration's reply, so that none of it is read as that reply.
        if (m["command"] != "get_user_list" || pushed.exchange(true)) return;
        // The pieces are sent with nothing between them, so their own brackets are the only sign
        // of where one stops.
        for (const auto& text : hostile) s.send_all(text);
        s.send_all(wire::dumps(
            Json{{"type", "chat_message"}, {"nickname", "bob"}, {"message", "still here"}}));
    });
    Client me("me", "127.0.0.1", server.listener.port(), "k", "ffff0006");
    ASSERT_TRUE(me.connect_now());
    ASSERT_TRUE(test::wait_for([&] { return !me.chats.empty(); }, 5s));
    EXPECT_EQ(me.chats.back()["message"], "still here");
    // Dropping a message must not cost the connection, so the client has to be still registered
    // afterwards.
    EXPECT_TRUE(me.connection.connected_to_server());
    me.connection.disconnect_from_server();
}

TEST(ServerConnection, FailureAfterSuccessIsRolledBack) {
    // Accepts the registration and hangs up at once, so the writes that follow fail.
    ScriptedServer server([](net::TcpSocket& s, const Json& m) {
        if (m["command"] != "register") return;
        s.send_all(wire::dumps(Json{{"status", "success"}}));
        ::linger l{1, 0};
        ::setsockopt(s.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        s.close();
        throw std::runtime_error("done");
    });
    Client me("me", "127.0.0.1", server.listener.port(), "k", "dddd0004");
    // No attempt to register again within the checks below: the server above takes one
    // connection only, and an attempt at it would wait out the registration's time-out.
    me.connection.set_reconnect_first_wait(20s);
    EXPECT_FALSE(me.connect_now());
    EXPECT_FALSE(me.connection.connected_to_server());
    EXPECT_FALSE(me.connection.has_server_connection());
    ASSERT_FALSE(me.indicator.empty());
    EXPECT_FALSE(me.indicator.back());
    ASSERT_GE(me.statuses.size(), 2u);
    const QString failure = me.statuses[me.statuses.size() - 2];
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Connection error: ")) ||
                failure == QStringLiteral("Connection timeout"))
        << failure.toStdString();
    // The hub hung up on an accepted registration: a loss, so the client tries again.
    EXPECT_TRUE(me.connection.reconnecting());
    EXPECT_TRUE(me.status().startsWith(QStringLiteral("Reconnecting in ")))
        << me.status().toStdString();
    // The retired listener and keepalive cannot report anything later.
    test::wait_for([] { return false; }, 1500ms);
    EXPECT_FALSE(me.saw_status(QStringLiteral("Connection lost")));
    me.connection.disconnect_from_server();
    EXPECT_FALSE(me.connection.reconnecting());
}

TEST(ServerConnection, ReconnectingRegistrationPresentsTheHubsSessionToken) {
    // Each registration is accepted, the first with a token; once it is complete the server
    // hangs up, and the client comes back by itself.
    std::atomic<int> registrations{0};
    ScriptedServer server([&](net::TcpSocket& s, const Json& m) {
        if (m["command"] == "register") {
            Json reply{{"status", "success"}, {"message", "Registered as me"}};
            if (registrations++ == 0) reply["session_token"] = "t0k3n";
            s.send_all(wire::dumps(reply));
        } else if (m["command"] == "get_user_list" && registrations < 3) {
            s.shutdown_both();
        }
    });
    Client me("me", "127.0.0.1", server.listener.port(), "k", "abab0007");
    me.connection.set_reconnect_first_wait(1s);
    ASSERT_TRUE(me.connect_now());
    ASSERT_TRUE(test::wait_for([&] { return server.commands("register").size() == 3; }, 20s));
    const auto registers = server.commands("register");
    EXPECT_FALSE(registers[0].second.contains("session_token"));
    EXPECT_EQ(registers[1].second.value("session_token", ""), "t0k3n");
    // The second hub session came without a token: the third registration presents none.
    EXPECT_FALSE(registers[2].second.contains("session_token"));
    EXPECT_EQ(registers[1].second.size(), registers[0].second.size() + 1);
    ASSERT_TRUE(test::wait_for([&] { return me.connection.connected_to_server(); }));
    me.connection.disconnect_from_server();
}

TEST(ServerConnection, OneGenerationAtATime) {
    test::HubProcess hub;
    Client me("me", hub, "eeee0005");
    ASSERT_TRUE(me.connect_now());
    // Registering again retires the first connection's threads and schedule.
    ASSERT_TRUE(me.connect_now());
    me.connection.disconnect_from_server();
    ASSERT_TRUE(me.connect_now());
    test::wait_for([] { return false; }, 2500ms);
    // One refresh schedule: with fresh lists nothing beyond the registrations' own requests.
    // Each registration asks once, and its schedule's first look asks again unless the first
    // answer was already in (the connections are fresh, so either may happen); a join or leave
    // that the hub tells of the session it replaces asks once more on a slow machine.
    const auto asked = hub.lines_with("Received get_user_list from eeee0005").size();
    EXPECT_GE(asked, 3u);
    EXPECT_LE(asked, 9u);
    EXPECT_TRUE(me.connection.connected_to_server());
    EXPECT_EQ(hub.lines_with("Registered me (eeee0005)").size(), 3u);
}

// The client is connected when it registers again, so the refusal has to undo a connection that
// was shown as working. Otherwise the window would still offer Disconnect for a session that no
// longer exists.
TEST(ServerConnection, RefusedReRegistrationShowsDisconnected) {
    // Welcomes the first registration and refuses every later one.
    std::atomic<int> registrations{0};
    ScriptedServer server([&](net::TcpSocket& s, const Json& m) {
        if (m["command"] != "register") return;
        // The count is raised before the comparison, so it equals 1 for the first registration and
        // for no other.
        s.send_all(wire::dumps(++registrations == 1
                                   ? Json{{"status", "success"}}
                                   : Json{{"status", "error"}, {"message", "Invalid key"}}));
    });
    Client me("me", "127.0.0.1", server.listener.port(), "k", "ffff0006");
    ASSERT_TRUE(me.connect_now());
    ASSERT_EQ(me.indicator, std::vector<bool>{true});

    EXPECT_FALSE(me.connect_now());
    // The reason in the status is the server's own message, placed behind the client's fixed
    // wording.
    EXPECT_EQ(me.status(), QStringLiteral("Connection denied: Invalid key"));
    // Red, "Connect" and Send disabled all follow this one signal.
    ASSERT_FALSE(me.indicator.empty());
    EXPECT_FALSE(me.indicator.back());
    EXPECT_FALSE(me.connection.has_server_connection());

    // The button, now "Connect", registers again instead of disconnecting.
    me.connection.toggle_connection();
    // The third registration has been received by the time toggle_connection() returns, so the
    // button took the path of connecting.
    EXPECT_EQ(registrations.load(), 3);
    // A button that still took the client for connected would have sent this command instead.
    EXPECT_TRUE(server.commands("disconnect").empty());
    // The third attempt was refused as well, so the indicator must still be off.
    EXPECT_FALSE(me.indicator.back());
}

TEST(ServerConnection, APushRightBehindTheRegistrationReplyIsNotLost) {
    // Our hub may write its reachability report just after the reply; one read brings both.
    ScriptedServer server([](net::TcpSocket& s, const Json& m) {
        if (m["command"] != "register") return;
        s.send_all(
            wire::dumps(Json{{"status", "success"}}) +
            wire::dumps(wire::make_reachability({false, "127.0.0.1", 40007, "no answer in time"})));
    });
    Client me("me", "127.0.0.1", server.listener.port(), "k", "eeee0007");
    ASSERT_TRUE(me.connect_now());
    ASSERT_TRUE(server.commands("register").at(0).second.value("reachability", false));
    const auto report = me.connection.reachability();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->reachable);
    EXPECT_EQ(report->port, 40007);
    EXPECT_EQ(report->reason, "no answer in time");
    me.connection.disconnect_from_server();
    EXPECT_FALSE(me.connection.reachability());
}

TEST(ServerConnection, SearchesTheHubAsksAreAnsweredAndNeverTakenForAReply) {
    // Our hub's requests arrive between the client's own exchanges, in the same read as the
    // registration reply and as the reply an announcement awaits.
    ScriptedServer server([](net::TcpSocket& s, const Json& m) {
        if (m["command"] == "register")
            s.send_all(wire::dumps(Json{{"status", "success"}}) +
                       wire::dumps(wire::make_search_request({7, "first"})));
        else if (m["command"] == "update_folders")
            s.send_all(wire::dumps(wire::make_search_request({8, "second"})) +
                       wire::dumps(Json{{"status", "success"}}));
    });
    std::vector<std::string> asked;
    std::mutex asked_mutex;
    Client me("me", "127.0.0.1", server.listener.port(), "k", "eeee0008",
              [&](const std::string& query) {
                  std::lock_guard lock(asked_mutex);
                  asked.push_back(query);
                  return Json{{"status", "success"},
                              {"files", Json::array({Json{{"relative_path", query + ".txt"}}})}};
              });
    me.state.shared_folders.replace({"/srv/one"});
    ASSERT_TRUE(me.connect_now());
    me.connection.update_server_shared_folders();
    EXPECT_TRUE(me.saw_status(QStringLiteral("Shared 1 folders with server")));

    ASSERT_TRUE(test::wait_for([&] { return server.commands("search_reply").size() == 2; }, 10s));
    const auto replies = server.commands("search_reply");
    EXPECT_EQ(replies[0].second,
              (Json{{"command", "search_reply"},
                    {"request_id", 7},
                    {"status", "success"},
                    {"files", Json::array({Json{{"relative_path", "first.txt"}}})}}));
    EXPECT_EQ(replies[1].second["request_id"], 8);
    EXPECT_EQ(replies[1].second["files"][0]["relative_path"], "second.txt");
    std::lock_guard lock(asked_mutex);
    EXPECT_EQ(asked, (std::vector<std::string>{"first", "second"}));
}

TEST(ServerConnection, AHubAskingFasterThanTheClientAnswersLosesOnlyAnswers) {
    // A flood of requests behind the registration reply, then a chat line: by the time the
    // line arrives every request before it has been taken or dropped.
    constexpr int flood = 1000;
    ScriptedServer server([](net::TcpSocket& s, const Json& m) {
        if (m["command"] != "register") return;
        std::string bytes = wire::dumps(Json{{"status", "success"}});
        for (int i = 0; i < flood; ++i)
            bytes += wire::dumps(wire::make_search_request({static_cast<unsigned>(i), "q"}));
        bytes += wire::dumps(Json{{"type", "chat_message"}, {"nickname", "hub"}, {"message", "x"}});
        s.send_all(bytes);
    });
    std::atomic<bool> released{false};
    Client me("me", "127.0.0.1", server.listener.port(), "k", "eeee0009", [&](const std::string&) {
        while (!released) std::this_thread::sleep_for(1ms);
        return Json{{"status", "success"}, {"files", Json::array()}};
    });
    ASSERT_TRUE(me.connect_now());
    ASSERT_TRUE(test::wait_for([&] { return me.chats.size() == 1; }, 10s));
    released = true;
    // The one being answered and the 16 waiting behind it; the others were never queued.
    ASSERT_TRUE(test::wait_for([&] { return server.commands("search_reply").size() >= 16; }, 10s));
    test::wait_for([] { return false; }, 500ms);
    EXPECT_LE(server.commands("search_reply").size(), 17u);
    EXPECT_TRUE(me.connection.connected_to_server());
    me.connection.disconnect_from_server();
}
