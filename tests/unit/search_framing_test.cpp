/*
 * Tests the framing of search replies, a four-byte big-endian length followed by the body, first
 * on strings and then over loopback connections. A server thread plays a script of pieces and
 * pauses while the reader runs on the test's thread. The reader does not throw for a broken reply
 * here: it returns an outcome, the bytes it got so far and an error text. The last two tests
 * separate its two limits, the time-out for a single read and the deadline for the whole reply.
 */
#include "wire/search_framing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "net/tcp_socket.h"

using namespace zandrel;
using wire::SearchReplyOutcome;

namespace {

// The server side of one search connection: sends the given pieces with a pause between
// them, then either closes or keeps the connection open for `hold` and closes.
struct Script {
    std::vector<std::string> pieces;
    // The pause follows the last piece too, so the connection stays open for pause plus hold after
    // it.
    std::chrono::milliseconds pause{0};
    std::chrono::milliseconds hold{0};
};

// Plays the script on a thread and reads it as a client. The client stays open until after the
// join, so the server can send the rest of its script even when the reader has given up; the call
// therefore takes at least as long as the script.
wire::SearchReplyRead read_from(const Script& script, double timeout_s = 5.0,
                                std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    auto listener = net::TcpListener::bind("127.0.0.1", 0);
    std::thread server([&] {
        auto conn = listener.accept();
        for (const auto& p : script.pieces) {
            conn.send_all(p);
            std::this_thread::sleep_for(script.pause);
        }
        std::this_thread::sleep_for(script.hold);
    });
    auto client = net::TcpSocket::connect("127.0.0.1", listener.port(), timeout_s);
    // The deadline is a point in time, counted from here, after the connection is made.
    auto read =
        wire::read_search_reply(client, timeout_s, std::chrono::steady_clock::now() + deadline);
    server.join();
    return read;
}

// Takes numbers so that zero bytes and values above 0x7f can be written plainly in the scripts.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

}  // namespace

// 256 is 0x0100, so its prefix is 0, 0, 1, 0 and a reversed byte order would be noticed. The
// length counts the body alone: the frame has 260 bytes, and an empty body still gets its four.
TEST(SearchFraming, PrefixIsFourBytesBigEndian) {
    const std::string body(256, 'x');
    const auto framed = wire::frame_search_reply(body);
    ASSERT_EQ(framed.size(), 260u);
    EXPECT_EQ(framed.substr(0, 4), bytes({0, 0, 1, 0}));
    EXPECT_EQ(wire::frame_search_reply("").size(), 4u);

    // Four different bytes show the place of each one; the 0xff at the end would spoil the higher
    // bytes if it were sign-extended.
    const unsigned char prefix[4] = {0x01, 0x02, 0x03, 0xff};
    EXPECT_EQ(wire::decode_search_length(prefix), 0x010203ffu);
    const unsigned char top[4] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(wire::decode_search_length(top), 0xffffffffu);  // unsigned, never negative
}

TEST(SearchFraming, ReadsWhatTheWriterWrote) {
    auto listener = net::TcpListener::bind("127.0.0.1", 0);
    // The padding makes the body 10036 bytes, 0x2734, so two bytes of the prefix are in use.
    const std::string body = R"({"status": "success", "results": {}})" + std::string(10000, ' ');
    std::thread server([&] {
        auto conn = listener.accept();
        wire::write_search_reply(conn, body);
    });
    auto client = net::TcpSocket::connect("127.0.0.1", listener.port(), 5.0);
    const auto read = wire::read_search_reply(
        client, 5.0, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    server.join();
    EXPECT_EQ(read.outcome, SearchReplyOutcome::complete);
    EXPECT_EQ(read.announced_length, body.size());
    EXPECT_EQ(read.body, body);
}

TEST(SearchFraming, OutcomesOfTheServerSide) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        Script script;
        double timeout_s;
        SearchReplyOutcome outcome;
        std::string body;
    };
    // A server that closes early gives short_length or incomplete, while one that stays silent for
    // 600 ms against a time-out of 0.2 s gives length_failed or body_failed. Which of the two it
    // is depends on whether all four length bytes had arrived. The part of the body received is
    // kept in both body cases, and a length of 0xffffffff followed by two bytes is simply
    // incomplete.
    const std::vector<Case> cases = {
        {"split prefix and body",
         {{bytes({0, 0}), bytes({0, 5}) + "ab", "cde"}, 30ms},
         5.0,
         SearchReplyOutcome::complete,
         "abcde"},
        {"empty body", {{bytes({0, 0, 0, 0})}}, 5.0, SearchReplyOutcome::complete, ""},
        {"bytes after the body are not read",
         {{bytes({0, 0, 0, 2}) + "abXYZ"}},
         5.0,
         SearchReplyOutcome::complete,
         "ab"},
        {"closed before any byte", {{}}, 5.0, SearchReplyOutcome::short_length, ""},
        {"three bytes of length", {{bytes({0, 0, 1})}}, 5.0, SearchReplyOutcome::short_length, ""},
        {"body ends early",
         {{bytes({0, 0, 0, 10}) + "12345"}},
         5.0,
         SearchReplyOutcome::incomplete,
         "12345"},
        {"absurd length, short body",
         {{bytes({0xff, 0xff, 0xff, 0xff}) + "{}"}},
         5.0,
         SearchReplyOutcome::incomplete,
         "{}"},
        {"silent server", {{}, 0ms, 600ms}, 0.2, SearchReplyOutcome::length_failed, ""},
        {"stalls mid-body",
         {{bytes({0, 0, 0, 9}) + "abc"}, 0ms, 600ms},
         0.2,
         SearchReplyOutcome::body_failed,
         "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_from(c.script, c.timeout_s);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.body, c.body);
        if (c.outcome == SearchReplyOutcome::length_failed ||
            c.outcome == SearchReplyOutcome::body_failed) {
            EXPECT_EQ(read.error, "timed out");
        }
    }
}

TEST(SearchFraming, SlowButSteadyReplyIsNotCutOff) {
    using namespace std::chrono_literals;
    // Each piece arrives within the time-out, the whole reply takes longer than it.
    Script script{{bytes({0, 0, 0, 4}), "a", "b", "c", "d"}, 120ms};
    // The last byte is sent after four pauses of 120 ms, at about 480 ms, which is past 300 ms;
    // the time-out must therefore start again with each read.
    const auto read = read_from(script, 0.3);
    EXPECT_EQ(read.outcome, SearchReplyOutcome::complete);
    EXPECT_EQ(read.body, "abcd");
}

TEST(SearchFraming, ATricklingReplyEndsAtTheOverallDeadline) {
    using namespace std::chrono_literals;
    // Every byte within the read time-out, but 1 GiB announced: the deadline ends it.
    Script script{{bytes({0x40, 0, 0, 0})}, 100ms};
    // Twelve bytes at 100 ms apart keep the server sending for about 1.2 s, twice the deadline of
    // 600 ms.
    for (int i = 0; i < 12; ++i) script.pieces.push_back("x");
    const auto start = std::chrono::steady_clock::now();
    const auto read = read_from(script, 0.3, 600ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(read.outcome, SearchReplyOutcome::body_failed);
    EXPECT_EQ(read.error, "timed out");
    EXPECT_GE(took, 600ms);
    // The time measured includes the rest of the script, so it is the body that shows the early
    // end: by 600 ms only about half of the twelve bytes have been sent.
    EXPECT_LT(read.body.size(), 12u);
}
