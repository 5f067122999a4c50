/*
 * Follows JSON messages from values to text and back, and then over a loopback connection. The
 * first tests compare tables of values with the exact text that dumps() writes and parse() reads,
 * including bytes that are not UTF-8, errors and deep nesting. The receive tests use a connected
 * SocketPair, where receive_complete_message() gathers bytes until the braces and brackets
 * balance, the stream ends or the time runs out. That counting ignores strings, which is why a
 * brace inside a text makes a receive wait for its time-out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures/hostile_json.h"
#include "net/tcp_socket.h"
#include "wire/message.h"
#include "wire/receive.h"

using namespace zandrel;
using wire::Json;

TEST(WireDumps, WritesTheWireForm) {
    struct Case {
        Json value;
        std::string expected;
    };
    // Members stay in the order they were given, "z" before "a". A character past U+FFFF is
    // written as a surrogate pair, and a slash is not escaped.
    const std::vector<Case> cases = {
        {Json{{"type", "file"}, {"size", 5}, {"name", "a.txt"}},
         R"({"type": "file", "size": 5, "name": "a.txt"})"},
        {Json{{"z", 1}, {"a", Json::array({true, false, nullptr})}},
         R"({"z": 1, "a": [true, false, null]})"},
        {Json{{"name", "caf\xc3\xa9 \xe2\x82\xac"}}, R"({"name": "caf\u00e9 \u20ac"})"},
        {Json{{"emoji", "\xf0\x9f\x98\x80"}}, R"({"emoji": "\ud83d\ude00"})"},
        {Json{{"t", "a\"b\\c\n\r\t\b\f\x01/"}}, R"({"t": "a\"b\\c\n\r\t\b\f\u0001/"})"},
        {Json{{"empty", Json::object()}, {"list", Json::array()}}, R"({"empty": {}, "list": []})"},
        {Json{{"n", -42}, {"big", 5000000000LL}}, R"({"n": -42, "big": 5000000000})"},
    };
    for (const auto& c : cases) EXPECT_EQ(wire::dumps(c.value), c.expected);
}

// Linux file names are bytes. Each byte that is not UTF-8 travels as the lone surrogate
// \udcXY and comes back as the same byte; its neighbours are untouched; the views show U+FFFD.
TEST(WireSurrogateEscape, NamesThatAreNotUtf8RoundTripByteForByte) {
    struct Case {
        const char* what;
        std::string name, written, shown;
    };
    const std::vector<Case> cases = {
        {"Latin-1", "Mart\xednez.mp3", R"("Mart\udcednez.mp3")", "Mart\uFFFDnez.mp3"},
        {"truncated sequence", "euro \xe2\x82.txt", R"("euro \udce2\udc82.txt")",
         "euro \uFFFD\uFFFD.txt"},
        {"lone 0x80", "\x80", R"("\udc80")", "\uFFFD"},
        {"emoji beside invalid bytes", "\xf0\x9f\x8e\xb5\xff\xfe.ogg",
         R"("\ud83c\udfb5\udcff\udcfe.ogg")", "\U0001F3B5\uFFFD\uFFFD.ogg"},
        {"encoded surrogate", "\xed\xb3\xad", R"("\udced\udcb3\udcad")", "\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wire::dumps(Json(c.name)), c.written);
        // The name also serves as a member's name, because keys pass through the same escapes as
        // values.
        const Json message{{"command", "download"}, {c.name, c.name}, {"file_path", c.name}};
        const Json back = wire::parse(wire::dumps(message));
        EXPECT_EQ(back["file_path"].get<std::string>(), c.name);
        EXPECT_EQ(back[c.name].get<std::string>(), c.name);  // member names too
        EXPECT_EQ(back, message);
        EXPECT_EQ(readable(c.name), c.shown);
    }
}

TEST(WireSurrogateEscape, OtherLoneSurrogatesAndNulAreAcceptedToo) {
    struct Case {
        const char* text;
        std::string value;
    };
    const std::vector<Case> cases = {
        {R"(["\ud800"])", "\xef\xbf\xbd"},            // a high one alone: U+FFFD
        {R"(["\udc41x"])", "\xef\xbf\xbdx"},          // a low one no byte escape makes
        {R"(["\ud83d\ude00"])", "\xf0\x9f\x98\x80"},  // a proper pair stays a character
        {R"(["\ud83d\udced"])", "\xf0\x9f\x93\xad"},  // also when it looks like a byte
        {R"(["\udced\ud83d\ude00"])", "\xed\xf0\x9f\x98\x80"},
        {R"(["a\u0000\udc80\u0000"])", std::string("a\0\x80\0", 4)},
        {R"(["\\udc80"])", "\\udc80"},  // an escaped backslash, no escape after it
    };
    for (const auto& c : cases)
        EXPECT_EQ(wire::parse(c.text).at(0).get<std::string>(), c.value) << c.text;
}

TEST(WireDumps, HeaderLengthOfTheFiveByteFileExample) {
    const auto header = wire::dumps(Json{{"type", "file"}, {"size", 5}, {"name", "a.txt"}});
    // The size includes the spaces: three after colons and two after commas. Without them the
    // header would be 39 bytes.
    EXPECT_EQ(header.size(), 44u);
    EXPECT_EQ(wire::dumps(Json{{"error", "File not found"}}).size(), 27u);
}

TEST(WireDecode, Utf8ElseLatin1) {
    EXPECT_EQ(wire::decode_text("caf\xc3\xa9"), "caf\xc3\xa9");
    // One invalid byte makes the whole text Latin-1, where each byte is the character of the same
    // number: 0xE9 becomes U+00E9, written as two bytes.
    EXPECT_EQ(wire::decode_text("caf\xe9"), "caf\xc3\xa9");
    EXPECT_EQ(wire::decode_text("\xff\xfe"), "\xc3\xbf\xc3\xbe");
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a lone surrogate
    EXPECT_FALSE(is_valid_utf8("\xc3"));          // cut short
}

// Valid JSON with an empty or zero value gives no message, yet [0] does, as the list is not empty.
// Broken JSON throws instead, so a caller has to handle both.
TEST(WireDecode, EmptyOrFalseValuesAreUndecodable) {
    for (const char* text : {"{}", "[]", "null", "false", "0", "\"\"", "0.0"})
        EXPECT_FALSE(wire::decode_message(text).has_value()) << text;
    for (const char* text : {"{\"a\": 1}", "[0]", "true", "1", "\"x\""})
        EXPECT_TRUE(wire::decode_message(text).has_value()) << text;
    EXPECT_THROW(wire::decode_message("{\"a\": "), nlohmann::json::parse_error);
}

TEST(WireDecode, ParseErrorTextCutsTheQuotedInputShort) {
    // Returns "parsed" when nothing is thrown, so a text accepted by mistake shows up as a plain
    // mismatch.
    const auto error_of = [](const std::string& text) -> std::string {
        try {
            wire::parse(text);
        } catch (const Json::parse_error& e) {
            return wire::parse_error_text(e);
        }
        return "parsed";
    };
    // The string is a mebibyte long and never closed. The library quotes what it read last, so
    // without the cut the error would be as long as the input.
    const std::string endless = error_of("{\"file_path\": \"" + std::string(1 << 20, 'a'));
    EXPECT_LT(endless.size(), 300u);
    EXPECT_NE(endless.find("missing closing quote; last read: '\"aaaa"), std::string::npos)
        << endless;
    EXPECT_EQ(endless.substr(endless.size() - 4), "...'");
    // Short quotes stay whole.
    EXPECT_EQ(error_of(R"({"command": })"),
              "[json.exception.parse_error.101] parse error at line 1, column 13: syntax error "
              "while parsing value - unexpected '}'; expected '[', '{', or a literal");
}

TEST(WireDecode, NestingDeeperThanTheLimitIsInvalidJson) {
    using test::nested_lists;
    const std::string at_limit = nested_lists(wire::max_nesting_depth);
    const std::string deep_objects = [] {
        std::string text;
        // Runs one time more than the limit because of the <=, so the objects are 65 deep where 64
        // are allowed.
        for (std::size_t i = 0; i <= wire::max_nesting_depth; ++i) text += "{\"a\": ";
        return text + "1" + std::string(wire::max_nesting_depth + 1, '}');
    }();
    struct Case {
        const char* what;
        std::string text;
        bool parses;
    };
    // Only brackets outside strings count as nesting. In the last case the quote after the
    // backslash does not end the string; if it were taken for the end, the 100 braces after it
    // would be counted and the text refused.
    const Case cases[] = {
        {"at the limit", at_limit, true},
        {"one past it", nested_lists(wire::max_nesting_depth + 1), false},
        {"the attack", nested_lists(test::hostile_depth), false},
        {"deep objects", deep_objects, false},
        {"deep inside a message", "{\"error\": " + nested_lists(test::hostile_depth) + "}", false},
        {"unfinished", std::string(test::hostile_depth, '['), false},
        {"brackets in a string", "[\"" + std::string(test::hostile_depth, '[') + "\"]", true},
        {"escaped quote in a string", "[\"\\\"" + std::string(100, '{') + "\"]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.parses) {
            EXPECT_NO_THROW(wire::parse(c.text));
            continue;
        }
        try {
            wire::parse(c.text);
            // Reached only if parse() accepted the text, which would otherwise pass unnoticed.
            ADD_FAILURE() << "parsed";
        } catch (const Json::parse_error& e) {
            EXPECT_LT(wire::parse_error_text(e).size(), 300u);
        }
    }
    try {
        wire::parse(nested_lists(test::hostile_depth));
    } catch (const Json::parse_error& e) {
        // Byte 65 is the first bracket past the 64 allowed, so parsing stops there, however long
        // the rest is. The table above already fails if this text parses; here the wording is
        // compared.
        EXPECT_EQ(wire::parse_error_text(e),
                  "[json.exception.parse_error.101] parse error at byte 65: syntax error while "
                  "parsing value - nesting deeper than 64 levels");
    }
}

TEST(WireDumps, WritesAValueOfAnyDepth) {
    // Built in place: a copy or a comparison of such a value would itself recurse.
    Json root = Json::array();
    Json* inner = &root;
    for (std::size_t i = 1; i < test::hostile_depth; ++i) {
        inner->push_back(Json::object());
        inner = &inner->back();
        (*inner)["k"] = Json::array();
        inner = &(*inner)["k"];
    }
    inner->push_back("\xe2\x82\xac");
    std::string expected;
    for (std::size_t i = 1; i < test::hostile_depth; ++i) expected += "[{\"k\": ";
    expected += "[\"\\u20ac\"]";
    for (std::size_t i = 1; i < test::hostile_depth; ++i) expected += "}]";
    EXPECT_EQ(wire::dumps(root), expected);
}

TEST(WireCompletion, CountsBracesAndBracketsOverTheWholeText) {
    EXPECT_TRUE(wire::is_complete_message(R"({"a": [1, 2]})"));
    EXPECT_TRUE(wire::is_complete_message("{\"a\": 1}  \r\n"));
    // The brace in the string is counted as well, two opened against one closed, so this valid
    // message looks unfinished.
    EXPECT_FALSE(wire::is_complete_message(R"({"a": "{"})"));
    EXPECT_FALSE(wire::is_complete_message(R"({"a": 1)"));
    // Two messages in a row balance as one text, so completeness does not promise a single JSON
    // value.
    EXPECT_TRUE(wire::is_complete_message(R"({"a": 1}{"b": 2})"));
    EXPECT_FALSE(wire::is_complete_message(""));
}

namespace {

// A connected pair of loopback sockets.
struct SocketPair {
    // The order of the members is the order of the connection: port 0 lets the system choose a
    // free port, the client connects to it, and then the server's end is accepted. One thread is
    // enough, since the system completes a waiting connection before accept() is called.
    net::TcpListener listener = net::TcpListener::bind("127.0.0.1", 0);
    net::TcpSocket client = net::TcpSocket::connect("127.0.0.1", listener.port(), 5);
    net::TcpSocket server = listener.accept();
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(WireReceive, GathersASplitMessageUntilItBalances) {
    SocketPair pair;
    std::thread writer([&] {
        pair.client.send_all(R"({"command": "download", )");
        // The pause makes it likely that the reader sees the first half alone and has to wait for
        // the rest.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pair.client.send_all(R"("file_path": "/x"})");
    });
    EXPECT_EQ(wire::receive_complete_message(pair.server, 5),
              R"({"command": "download", "file_path": "/x"})");
    // The thread uses the pair by reference, so it must end before the pair does. The check above
    // is an EXPECT for the same reason: an ASSERT would leave the test with the thread still
    // joinable, and that ends the program.
    writer.join();
}

TEST(WireReceive, ReturnsWhatWasGatheredOnEndOfStreamOrTimeout) {
    {
        SocketPair pair;
        pair.client.send_all(R"({"a": 1)");
        // Ends the stream after the unfinished text, so the receive returns what it has well
        // before its 5 seconds.
        pair.client.shutdown_both();
        EXPECT_EQ(wire::receive_complete_message(pair.server, 5), R"({"a": 1)");
    }
    {
        // An unbalanced brace inside a string waits for the receive to time out.
        SocketPair pair;
        pair.client.send_all(R"({"message": "{"})");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(wire::receive_complete_message(pair.server, 0.3), R"({"message": "{"})");
        // Shows that the receive did wait for the missing brace; 0.25 leaves some room below the
        // 0.3 seconds asked for.
        EXPECT_GE(seconds_since(start), 0.25);
    }
    {
        SocketPair pair;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(wire::receive_complete_message(pair.server, 0.3), "");
        // A silent peer costs about the time-out and gives an empty text; the wide limit allows
        // for a slow machine.
        EXPECT_LT(seconds_since(start), 2.0);
    }
}

TEST(WireReceive, ClosedSocketGivesEmptyBytes) {
    // A socket that was never connected. Receiving from it must give an empty text and not throw.
    net::TcpSocket closed;
    EXPECT_EQ(wire::receive_complete_message(closed, 1), "");
}
