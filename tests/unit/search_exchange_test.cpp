/*
 * Drives a SearchExchange against servers on the loopback address and checks the request it sends,
 * the status texts in order, the rows it hands out and the records it keeps. The fixture collects
 * signals and rows in plain vectors and counters for the tests to compare. A test has to put its
 * server's port in the state before it searches, since the exchange reads it from there. Outcomes
 * can arrive after search_files returns, so tests wait for a condition on what was collected
 * before they check the rest.
 */
#include "search/search_exchange.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/cut_text.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hostile_json.h"
#include "fixtures/search_server.h"
#include "fixtures/ui_stall_meter.h"
#include "fixtures/wait_for.h"

using namespace zandrel;
using namespace std::chrono_literals;
using search::SearchExchange;
using test::ScriptedSearchServer;
using wire::Json;

namespace {

// Built on the first call and kept for the whole process, as Qt allows one application object at a
// time. It holds on to argc and argv by reference, so these are static as well.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "search_exchange_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// The stem decides whether a query matches: q gives q0.txt, q1.txt and so on for the query q,
// while zzz gives names it does not find. The size is the index, so the first file has 0 bytes.
Json peer_files(const std::string& nickname, int count, const std::string& stem) {
    Json files = Json::array();
    for (int i = 0; i < count; ++i)
        files.push_back({{"path", "/share/" + stem + std::to_string(i) + ".txt"},
                         {"size", i},
                         {"relative_path", stem + std::to_string(i) + ".txt"},
                         {"type", "file"}});
    return {
        {"address", Json::array({"127.0.0.1", 40001})}, {"nickname", nickname}, {"files", files}};
}

Json success(Json results) { return {{"status", "success"}, {"results", std::move(results)}}; }

class SearchExchangeTest : public ::testing::Test {
  protected:
    SearchExchangeTest() {
        app();
        state.peer_id = "0a1b2c3d";
        state.server_host = "127.0.0.1";
        // The session is asked through callbacks that read the fixture's members, so a test can
        // change connected or token between two searches.
        exchange = std::make_unique<SearchExchange>(
            state, desktop,
            search::ServerSession{[this] { return connected; }, [this] { return token; }});
        // Shorter than the 700 ms pauses in the scripted replies, so a silent server runs into it.
        exchange->set_timeout(0.3);
        // Without a receiver object these lambdas run in the emitting thread. The containers have
        // no lock, so the signals must come from the test's thread.
        QObject::connect(exchange.get(), &SearchExchange::status_changed,
                         [this](const QString& s) { statuses.push_back(s.toStdString()); });
        QObject::connect(exchange.get(), &SearchExchange::insertion_finished,
                         [this](std::size_t) { ++finished; });
        QObject::connect(exchange.get(), &SearchExchange::rows_removed, [this] {
            rows.clear();
            ++removals;
        });
        exchange->set_row_sink([this](search::RowId id, const search::SearchRow& row) {
            rows.push_back(row.display_name);
            ids.push_back(id);
        });
    }

    // Starts one search against the server; its end is the status the test waits for.
    void start_search(ScriptedSearchServer& server, const std::string& text = "  q  ") {
        state.server_port = server.port();
        exchange->search_files(text);
    }

    std::string last_status() const { return statuses.empty() ? "" : statuses.back(); }

    ClientState state;
    test::FakeDesktop desktop;
    bool connected = true;
    std::string token;  // the hub's session token; none from a hub built to the base protocol
    std::unique_ptr<SearchExchange> exchange;
    std::vector<std::string> statuses;
    std::vector<std::string> rows;
    std::vector<search::RowId> ids;
    int finished = 0;
    int removals = 0;
};

}  // namespace

TEST_F(SearchExchangeTest, SendsTheRequestAndInsertsInBatchesOfFifty) {
    // The 120 rows go in as batches of 50, 50 and 20. The second one spans both peers: the 20 rows
    // left of ann's 70, then 30 of bob's.
    ScriptedSearchServer server({ScriptedSearchServer::framed(success(
        {{"aaaa0000", peer_files("ann", 70, "q")}, {"bbbb0000", peer_files("bob", 50, "q")}}))});
    state.server_port = server.port();
    exchange->search_files("  q  ");
    ASSERT_TRUE(test::wait_for([&] { return finished == 1; }));

    EXPECT_EQ(
        server.requests(),
        std::vector<std::string>{R"({"command": "search", "query": "q", "peer_id": "0a1b2c3d"})"});
    EXPECT_EQ(statuses,
              (std::vector<std::string>{
                  "Searching for 'q'...", "Processing 120 results...",
                  "Displaying 50/120 results for 'q'", "Displaying 100/120 results for 'q'",
                  "Displaying 120/120 results for 'q'", "Found 120 results for 'q'"}));
    ASSERT_EQ(rows.size(), 120u);
    EXPECT_EQ(rows.front(), "q0.txt");  // ann before bob, then by name
    EXPECT_EQ(rows[1], "q1.txt");
    // Names compare as text, and the dot sorts before the digit 0, so q10.txt follows q1.txt and
    // comes before q2.txt.
    EXPECT_EQ(rows[2], "q10.txt");
    EXPECT_EQ(exchange->file_data_store().size(), 120u);
    const auto* record = exchange->file_data_store().find(ids.back());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->nickname, "bob");
    EXPECT_EQ(record->port, 40001);
    EXPECT_TRUE(desktop.calls().empty());
}

TEST_F(SearchExchangeTest, PresentsTheSessionTokenAfterTheBaseMembers) {
    struct Case {
        std::string token, request;
    };
    const std::vector<Case> cases = {
        // A hub that gave no token gets the base protocol's request.
        {"", R"({"command": "search", "query": "q", "peer_id": "0a1b2c3d"})"},
        {"9f1c00000000000000000000000be07a",
         R"({"command": "search", "query": "q", "peer_id": "0a1b2c3d", )"
         R"("session_token": "9f1c00000000000000000000000be07a"})"},
    };
    for (const auto& c : cases) {
        ScriptedSearchServer server({ScriptedSearchServer::framed(success(Json::object()))});
        token = c.token;
        // Statuses pile up over the cases and both cases end with the same text, so the wait also
        // asks for a newer entry; otherwise the second case could pass on the first one's result.
        const std::size_t before = statuses.size();
        start_search(server);
        ASSERT_TRUE(test::wait_for([&] {
            return statuses.size() > before && last_status() == "No results found for 'q'";
        }));
        EXPECT_EQ(server.requests(), std::vector<std::string>{c.request});
    }
}

TEST_F(SearchExchangeTest, EmptyQueryOrDisconnectedSendsNothing) {
    ScriptedSearchServer server({});
    state.server_port = server.port();
    exchange->search_files(" \t ");
    connected = false;
    exchange->search_files("music");
    const auto warnings = desktop.calls_of("warning");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].title, "Search");
    EXPECT_EQ(warnings[0].text, "Please enter a search term");
    EXPECT_EQ(warnings[1].text, "Not connected to server");
    // The condition never holds, so this is a plain 50 ms wait in which a wrongly sent request
    // could still reach the server.
    test::wait_for([] { return false; }, 50ms);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(removals, 0);
}

// In the nested case 31 characters come before the lists, and the object around them is itself one
// level. So 63 lists still fit in the 64 levels and the 64th bracket is the first too deep, which
// is byte 31 + 64 = 95 in the expected text.
TEST_F(SearchExchangeTest, FailureTexts) {
    const std::string huge_reason(1 << 20, 'r');
    struct Case {
        const char* name;
        ScriptedSearchServer::Reply reply;
        std::string status;
        bool prefix_only = false;
    };
    // A reply is a four-byte length, highest byte first, and then the body. {0, 0, 0, 20} promises
    // 20 bytes, but 4 follow before a pause longer than the 0.3 s time-out, so the read times out.
    // {0, 0, 1, 0} promises 256 bytes, and the connection ends after 2, so the response counts as
    // incomplete instead.
    const std::vector<Case> cases = {
        {"closed at once", {""}, "Invalid search response"},
        {"two bytes of length", {bytes({0, 0})}, "Invalid search response"},
        {"silent", {"", 700ms}, "Error reading response length: timed out"},
        {"stalls in the body",
         {bytes({0, 0, 0, 20}) + "{\"st", 700ms},
         "Error receiving search response: timed out"},
        {"body ends early", {bytes({0, 0, 1, 0}) + "{}"}, "Incomplete search response"},
        {"not JSON", {wire::frame_search_reply("{\"status\": ")}, "Invalid JSON response: ", true},
        {"not UTF-8",
         {wire::frame_search_reply("{\"status\": \"\xe9\"}")},
         "Invalid JSON response: the body is not valid UTF-8"},
        {"not an object",
         {wire::frame_search_reply("[1, 2]")},
         "Search error: the response is not a JSON object"},
        {"refused with a reason",
         ScriptedSearchServer::framed({{"status", "error"}, {"message", "Server busy"}}),
         "Search failed: Server busy"},
        {"failed without a reason", ScriptedSearchServer::framed({{"status", "nope"}}),
         "Search failed: Unknown error"},
        {"nested past the limit",
         {wire::frame_search_reply(R"({"status": "error", "message": )" +
                                   test::nested_lists(test::hostile_depth) + "}")},
         "Invalid JSON response: [json.exception.parse_error.101] parse error at byte 95: "
         "syntax error while parsing value - nesting deeper than 64 levels"},
        {"a huge reason",
         ScriptedSearchServer::framed({{"status", "error"}, {"message", huge_reason}}),
         "Search failed: " + cut_text(huge_reason)},
        {"no results", ScriptedSearchServer::framed({{"status", "success"}}),
         "No results found for 'q'"},
        {"nothing matching",
         ScriptedSearchServer::framed(success({{"aaaa0000", peer_files("ann", 3, "zzz")}})),
         "No results found for 'q'"},
        {"unusable peer entry", ScriptedSearchServer::framed(success({{"aaaa0000", 5}})),
         "Error processing results: peer entry 'aaaa0000' is not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        ScriptedSearchServer server({c.reply});
        start_search(server);
        // Some outcomes come from the thread that reads the answer, after search_files returns.
        EXPECT_TRUE(test::wait_for([&] {
            return c.prefix_only ? last_status().rfind(c.status, 0) == 0
                                 : last_status() == c.status;
        })) << last_status();
        EXPECT_EQ(statuses.front(), "Searching for 'q'...");
    }
    EXPECT_TRUE(rows.empty());
}

TEST_F(SearchExchangeTest, RefusedConnection) {
    int port = 0;
    {
        // Port 0 lets the system pick a free port. The listener closes at the end of the block,
        // which leaves a port number where nothing listens.
        auto listener = net::TcpListener::bind("127.0.0.1", 0);
        port = listener.port();
    }
    state.server_port = port;
    exchange->search_files("q");
    EXPECT_TRUE(test::wait_for([&] { return last_status() == "Cannot connect to server"; }))
        << last_status();
}

TEST_F(SearchExchangeTest, ConnectTimeOut) {
    // A listener that never accepts, with its queue full: further connections get no answer.
    auto listener = net::TcpListener::bind("127.0.0.1", 0, 0);
    // Kept open so that their places in the queue stay taken. How many fit depends on the system,
    // so the loop stops at the first connection that fails or gets no answer within 0.2 s, with
    // eight as the bound.
    std::vector<net::TcpSocket> fillers;
    for (int i = 0; i < 8; ++i) {
        try {
            fillers.push_back(net::TcpSocket::connect("127.0.0.1", listener.port(), 0.2));
        } catch (const net::NetError&) {
            break;
        }
    }
    state.server_port = listener.port();
    exchange->search_files("q");
    EXPECT_TRUE(test::wait_for([&] {
        return last_status() == "Search timeout - server may be busy";
    })) << last_status();
}

TEST_F(SearchExchangeTest, NewSearchStopsTheBatchesOfThePreviousOne) {
    ScriptedSearchServer server(
        {ScriptedSearchServer::framed(success({{"aaaa0000", peer_files("ann", 1000, "q")}})),
         ScriptedSearchServer::framed(success({{"bbbb0000", peer_files("bob", 3, "q")}}))});
    state.server_port = server.port();
    exchange->search_files("q");
    // Let a few batches of the first answer in, then search again.
    ASSERT_TRUE(test::wait_for([&] { return rows.size() >= 100; }));
    // Guards the premise: 1000 rows take 20 batches, and with all of them in there would be
    // nothing left to stop.
    ASSERT_LT(rows.size(), 1000u);
    const std::size_t records_before = exchange->file_data_store().size();
    exchange->search_files("q");
    ASSERT_TRUE(test::wait_for([&] { return finished == 1; }));
    // Gives a leftover batch of the first search time to show up among the rows before they are
    // compared.
    test::wait_for([] { return false; }, 200ms);

    EXPECT_EQ(removals, 2);
    EXPECT_EQ(rows, (std::vector<std::string>{"q0.txt", "q1.txt", "q2.txt"}));
    EXPECT_EQ(last_status(), "Found 3 results for 'q'");
    // Records of the old rows stay until Clear.
    EXPECT_EQ(exchange->file_data_store().size(), records_before + 3);
    exchange->clear_search_results();
    EXPECT_EQ(exchange->file_data_store().size(), 0u);
}

// A hostile server announces 1 GiB and trickles one byte within every read time-out: the
// exchange ends at the overall deadline with the text of any read time-out, and the window is
// served all along, since the exchange runs on its worker.
TEST_F(SearchExchangeTest, ATricklingServerEndsAtTheDeadlineAndTheWindowStaysResponsive) {
    auto listener = net::TcpListener::bind("127.0.0.1", 0);
    std::atomic<bool> stop = false;
    std::thread trickler([&] {
        // Sending throws once the exchange has closed its end, and an exception that leaves a
        // thread function ends the program.
        try {
            auto conn = listener.accept();
            wire::receive_complete_message(conn, 5.0);
            conn.send_all(bytes({0x40, 0, 0, 0}));
            // A byte each 100 ms keeps the reads inside the 0.3 s time-out, so the 1.5 s deadline
            // is what has to end the exchange.
            while (!stop) {
                conn.send_all("x");
                std::this_thread::sleep_for(100ms);
            }
        } catch (const std::exception&) {
        }
    });
    exchange->set_deadline(1.5);
    state.server_port = listener.port();

    using Clock = std::chrono::steady_clock;
    test::UiStallMeter stalls;
    stalls.start();
    const auto start = Clock::now();
    exchange->search_files("q");
    EXPECT_LT(Clock::now() - start, 100ms);
    const std::string ended = "Error receiving search response: timed out";
    ASSERT_TRUE(test::wait_for([&] { return last_status() == ended; }, 10s)) << last_status();
    const auto took = Clock::now() - start;
    stalls.stop();
    stop = true;
    trickler.join();
    // The lower bound shows that the deadline ended it and not the 0.3 s read time-out, which has
    // the same text.
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 3s);
    EXPECT_LT(stalls.longest(), 200ms);
}
