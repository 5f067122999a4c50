// A member whose file server others cannot reach is asked by the real hub over its own server
// connection (`search_request`, answered with `search_reply`), if its registration asked for
// the hub's pushes; everyone else is asked as before. What comes back over the connection is
// bounded and checked like a file server's answer.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sharing_member.h"
#include "net/tcp_socket.h"
#include "wire/message.h"
#include "wire/reachability_message.h"
#include "wire/search_request_message.h"
#include "wire/server_messages.h"

using namespace zandrel;
using wire::Json;

namespace {

const std::string searcher_id = "feedface";

// Short enough that a wait for a member that never answers costs little, long enough that one
// answering at once is in time on a loaded machine.
test::HubProcess::Options peer_timeout(double seconds) {
    test::HubProcess::Options options;
    options.peer_timeout = seconds;
    return options;
}

// A port with nothing behind it: bound for a moment to find it free, then closed.
int closed_port(const std::string& host) { return net::TcpListener::bind(host, 0).port(); }

// One file record named `name`, as a file server lists it.
Json files_named(const std::string& name) {
    return Json::array(
        {Json{{"path", "/srv/a/" + name}, {"size", 7}, {"relative_path", name}, {"type", "file"}}});
}

Json answer(const Json& request, const Json& files) {
    return wire::make_search_reply(request["request_id"].get<unsigned long long>(),
                                   Json{{"status", "success"}, {"files", files}});
}

// A member on a connection from `source`, registered at `port`. Asking as our client does, it
// returns once the hub's check has told it; not asking, once the hub has logged the check.
struct Member {
    test::RawClient connection;
    std::string peer_id;
    std::string nickname;
    int port;

    Member(const test::HubProcess& hub, const std::string& source, std::string id, std::string name,
           int registered_port, bool asks_for_pushes = true)
        : connection(test::connect_from(source, hub.port())),
          peer_id(std::move(id)),
          nickname(std::move(name)),
          port(registered_port) {
        Json registration = test::register_message(hub, peer_id, nickname, port);
        if (asks_for_pushes) wire::ask_for_reachability(registration);
        connection.send(registration);
        EXPECT_EQ(connection.next().value("status", ""), "success") << nickname;
        if (asks_for_pushes)
            EXPECT_TRUE(connection.next("reachability").is_object()) << nickname;
        else
            EXPECT_TRUE(hub.wait_for_line(nickname + " (" + peer_id + ") cannot be reached"));
    }

    // The messages waiting on the connection, until `name` arrives (or none when empty).
    std::vector<Json> read_until(const std::string& name, double timeout = 5.0) {
        std::vector<Json> seen;
        const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (std::chrono::steady_clock::now() < stop) {
            Json m = connection.next({}, 0.2);
            if (m.is_null()) {
                if (name.empty()) break;
                continue;
            }
            seen.push_back(m);
            if (!name.empty() && wire::text_member(m, "command", "") == name) break;
        }
        return seen;
    }

    // Still registered, and told nothing on the way: the user list names it and is all that
    // comes back, with no refusal before it.
    void expect_still_registered() {
        connection.send(wire::make_get_user_list());
        const auto seen = read_until("user_list");
        ASSERT_FALSE(seen.empty()) << nickname;
        for (const Json& m : seen) EXPECT_FALSE(m.contains("status")) << nickname << m.dump();
        bool listed = false;
        for (const Json& u : seen.back().value("users", Json::array()))
            if (u.value("nickname", "") == nickname) listed = true;
        EXPECT_TRUE(listed) << nickname;
    }
};

// The searcher: registered, it searches on a connection of its own while the test plays the
// members.
struct Searcher {
    test::RawClient connection;
    std::string token;

    explicit Searcher(const test::HubProcess& hub)
        : connection(hub),
          token(test::registered(connection, hub, searcher_id, "searcher")
                    .value("session_token", "")) {}

    std::future<Json> start(const test::HubProcess& hub, const std::string& query) {
        return std::async(std::launch::async, [&hub, query, t = token] {
            return test::search(hub, searcher_id, query, t);
        });
    }
};

Json results_of(std::future<Json>& search) {
    const Json reply = search.get();
    EXPECT_EQ(reply.value("status", ""), "success") << reply.dump();
    return reply.value("results", Json::object());
}

}  // namespace

TEST(HubMemberSearch, EachMemberIsAskedWhereItCanAnswer) {
    test::HubProcess hub(peer_timeout(3.0));
    test::ScriptedPeer files(test::one_file_answer(), "127.0.0.21");
    // Accepted by the kernel, never read: a port where something swallows every request.
    const auto silent = net::TcpListener::bind("127.0.0.23", 0);
    struct Case {
        const char* what;
        std::unique_ptr<Member> member;
        bool over_connection;  // asked over its server connection, answering with its nickname
        bool found;
    };
    std::vector<Case> cases;
    cases.push_back({"a reachable member, asked at its file server",
                     std::make_unique<Member>(hub, "127.0.0.21", "00000021", "open", files.port()),
                     false, true});
    cases.push_back({"a port nothing listens on",
                     std::make_unique<Member>(hub, "127.0.0.22", "00000022", "refused",
                                              closed_port("127.0.0.22")),
                     true, true});
    cases.push_back(
        {"a listener that never answers",
         std::make_unique<Member>(hub, "127.0.0.23", "00000023", "swallowed", silent.port()), true,
         true});
    cases.push_back({"a client of the base protocol, never pushed to",
                     std::make_unique<Member>(hub, "127.0.0.24", "00000024", "plain",
                                              closed_port("127.0.0.24"), false),
                     false, false});
    Searcher searcher(hub);

    auto search = searcher.start(hub, "plans");
    for (auto& c : cases) {
        if (!c.over_connection) continue;
        const Json request = c.member->connection.next("search_request");
        ASSERT_TRUE(request.is_object()) << c.what;
        EXPECT_EQ(request["query"], "plans") << c.what;
        c.member->connection.send(answer(request, files_named(c.member->nickname + "-plans.txt")));
    }
    const Json results = results_of(search);

    for (auto& c : cases) {
        Member& m = *c.member;
        ASSERT_EQ(results.contains(m.peer_id), c.found) << c.what << results.dump();
        if (!c.over_connection) {
            for (const Json& pushed : m.read_until("search_request", 0.5))
                EXPECT_NE(pushed.value("command", ""), "search_request") << c.what;
        }
        if (!c.found) continue;
        const Json& entry = results[m.peer_id];
        EXPECT_EQ(entry["nickname"], m.nickname) << c.what;
        EXPECT_EQ(entry["address"][1], m.port) << c.what;
        const std::string name =
            c.over_connection ? m.nickname + "-plans.txt" : std::string("secret-plans.txt");
        EXPECT_EQ(entry["files"][0]["relative_path"], name) << c.what;
    }
    EXPECT_EQ(test::searches_asked(files), 1u);
}

TEST(HubMemberSearch, ALateAnswerIsLeftOutAndTheNextSearchAsksAgain) {
    test::HubProcess hub(peer_timeout(2.0));
    Member late(hub, "127.0.0.25", "00000025", "late", closed_port("127.0.0.25"));
    Searcher searcher(hub);

    // The member holds its answer until the search has ended without it.
    auto first = searcher.start(hub, "plans");
    const Json request = late.connection.next("search_request");
    ASSERT_TRUE(request.is_object());
    EXPECT_FALSE(results_of(first).contains(late.peer_id));
    ASSERT_TRUE(hub.wait_for_line("Search on peer 00000025 failed: timed out"));
    late.connection.send(answer(request, files_named("late.txt")));
    ASSERT_TRUE(hub.wait_for_line("Dropped a search reply from 127.0.0.25"));
    late.expect_still_registered();

    auto second = searcher.start(hub, "plans");
    const Json again = late.connection.next("search_request");
    ASSERT_TRUE(again.is_object());
    EXPECT_NE(again["request_id"], request["request_id"]);
    late.connection.send(answer(again, files_named("late.txt")));
    const Json results = results_of(second);
    ASSERT_TRUE(results.contains(late.peer_id)) << results.dump();
    EXPECT_EQ(results[late.peer_id]["files"], files_named("late.txt"));
}

TEST(HubMemberSearch, HostileRepliesAreBoundedAndTheMemberStaysRegistered) {
    test::HubProcess hub(peer_timeout(3.0));
    Member hostile(hub, "127.0.0.26", "00000026", "hostile", closed_port("127.0.0.26"));
    Searcher searcher(hub);

    Json too_long = Json::array();
    const std::string long_name(1000, 'x');
    for (int i = 0; i < 1200; ++i) too_long.push_back(files_named(long_name)[0]);
    struct Case {
        const char* what;
        std::function<std::string(const Json& request)> reply;
        Json found;  // the files the searcher sees from the member, or null
    };
    const std::vector<Case> cases = {
        {"a reply past 1 MiB", [&](const Json& r) { return wire::dumps(answer(r, too_long)); },
         nullptr},
        {"a reply naming another request",
         [](const Json& r) {
             Json wrong = answer(r, files_named("wrong.txt"));
             wrong["request_id"] = r["request_id"].get<unsigned long long>() + 1000;
             return wire::dumps(wrong);
         },
         nullptr},
        {"a reply whose files are no list",
         [](const Json& r) {
             Json odd = answer(r, files_named("odd.txt"));
             odd["files"] = "everything";
             return wire::dumps(odd);
         },
         nullptr},
        {"the same request answered twice: the first counts",
         [](const Json& r) {
             return wire::dumps(answer(r, files_named("first.txt"))) +
                    wire::dumps(answer(r, files_named("second.txt")));
         },
         files_named("first.txt")},
    };
    for (const auto& c : cases) {
        auto search = searcher.start(hub, "plans");
        const Json request = hostile.connection.next("search_request");
        ASSERT_TRUE(request.is_object()) << c.what;
        hostile.connection.send_raw(c.reply(request));
        const Json results = results_of(search);
        if (c.found.is_null())
            EXPECT_FALSE(results.contains(hostile.peer_id)) << c.what;
        else
            EXPECT_EQ(results[hostile.peer_id]["files"], c.found) << c.what;
        hostile.expect_still_registered();
    }
}

TEST(HubMemberSearch, AReplyFromAMemberNotAskedIsDropped) {
    test::HubProcess hub(peer_timeout(3.0));
    Member asked(hub, "127.0.0.27", "00000027", "asked", closed_port("127.0.0.27"));
    // Registered to the base protocol: never asked over its connection, it answers anyway,
    // guessing the id the other member was given.
    Member meddler(hub, "127.0.0.28", "00000028", "meddler", closed_port("127.0.0.28"), false);
    Searcher searcher(hub);

    auto search = searcher.start(hub, "plans");
    const Json request = asked.connection.next("search_request");
    ASSERT_TRUE(request.is_object());
    meddler.connection.send(answer(request, files_named("forged.txt")));
    ASSERT_TRUE(hub.wait_for_line("Dropped a search reply from 127.0.0.28"));
    asked.connection.send(answer(request, files_named("honest.txt")));
    const Json results = results_of(search);
    ASSERT_TRUE(results.contains(asked.peer_id)) << results.dump();
    EXPECT_EQ(results[asked.peer_id]["files"], files_named("honest.txt"));
    EXPECT_FALSE(results.contains(meddler.peer_id));
    meddler.expect_still_registered();
}

TEST(HubMemberSearch, AMemberThatLeavesWhileAskedIsNotWaitedFor) {
    // A time-out far longer than the test allows: only the member's leaving can end the wait.
    test::HubProcess hub(peer_timeout(25.0));
    Member leaving(hub, "127.0.0.29", "00000029", "leaving", closed_port("127.0.0.29"));
    Searcher searcher(hub);

    const auto started = std::chrono::steady_clock::now();
    auto search = searcher.start(hub, "plans");
    ASSERT_TRUE(leaving.connection.next("search_request").is_object());
    leaving.connection.socket.shutdown_both();
    EXPECT_FALSE(results_of(search).contains(leaving.peer_id));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}
