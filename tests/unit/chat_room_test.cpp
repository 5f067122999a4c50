// The public room: colours, system lines, ADMIN, sending, the server's history and the log.
#include "chat/chat_room.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "base/app_log.h"
#include "chat/chat_log.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"

using namespace zandrel;
using namespace zandrel::chat;

namespace {

// Sends into a list, or fails with a reason; the connected flags are plain fields.
struct FakeServer {
    // Both flags start true, so a test that changes nothing may send. Each answers its own
    // question, and a send needs both.
    bool registered = true;
    bool connection = true;
    std::string failure;
    std::vector<std::string> sent;

    // The callables hold this object's address, so the server must stay in place for as long as
    // the room uses the link. They read the fields at each call, which lets a test change a flag
    // or set a failure after the room is built.
    ServerLink link() {
        return {[this] { return registered; }, [this] { return connection; },
                [this](const wire::Json& m) {
                    // The throw comes before the push, so a failed message never appears in sent.
                    if (!failure.empty()) throw std::runtime_error(failure);
                    sent.push_back(wire::dumps(m));
                }};
    }
};

// The application log goes to a file of the sandbox for the test's life.
struct LogCapture {
    // The sandbox must outlive the capture. Tests make it a local, so it is destroyed, and the log
    // closed, while the fixture and its box still exist.
    explicit LogCapture(const test::Sandbox& box) : path((box / "p2p_client.log").string()) {
        log::configure(path);
    }
    ~LogCapture() { log::close_file(); }
    std::vector<std::string> errors() const {
        // Lines still buffered would be missing from the file, so they are written out before it
        // is read.
        log::flush();
        std::vector<std::string> lines;
        std::istringstream in(test::read_file(path));
        for (std::string l; std::getline(in, l);)
            if (auto at = l.find(" - ERROR - "); at != std::string::npos)
                lines.push_back(l.substr(at + 11));
        // What is returned is the message alone: the separator " - ERROR - " is 11 characters
        // long, and everything up to its end, time included, is cut. Lines of other levels are
        // skipped, so a test can compare the whole list.
        return lines;
    }
    std::string path;
};

class ChatRoomTest : public ::testing::Test {
  protected:
    // Members are built in the order they are declared, so box, paths, state, desktop and server
    // must stay above room, which takes them all. The peer id and nickname are set only
    // afterwards: the tests rely on the room looking them up in state when it needs them.
    ChatRoomTest() : paths(box.str()), room(state, paths, desktop, server.link()) {
        state.peer_id = "0badc0de";
        state.nickname = "me";
        // Sender and receiver live in one thread, so the slot runs before the emitting call
        // returns and a test can look at shown at once, without an event loop.
        QObject::connect(&room, &ChatRoom::line_added, &room,
                         [this](const ChatLine& l) { shown.push_back(l); });
        // A load replaces the previous history, whereas shown and log_text grow with each signal
        // and so also tell how many came.
        QObject::connect(&room, &ChatRoom::history_loaded, &room,
                         [this](const std::vector<ChatLine>& l) { history = l; });
        QObject::connect(&room, &ChatRoom::log_loaded, &room,
                         [this](const QString& t) { log_text.push_back(t.toStdString()); });
        QObject::connect(&room, &ChatRoom::cleared, &room, [this] { ++clears; });
    }
    std::string log_file() const { return box.read("chat_history.log"); }

    test::Sandbox box;
    ClientPaths paths;
    ClientState state;
    test::FakeDesktop desktop;
    FakeServer server;
    ChatRoom room;
    std::vector<ChatLine> shown;
    std::vector<ChatLine> history;
    std::vector<std::string> log_text;
    int clears = 0;
};

// Returns a reference into the line, valid only while that line stays where it is; a later push to
// shown may move it. A missing tag throws, which is why some tests use EXPECT_NO_THROW around this
// call merely to say that the tag is there.
const ChatSpan& span_tagged(const ChatLine& line, const std::string& tag) {
    for (const auto& s : line)
        for (const auto& t : s.tags)
            if (t == tag) return s;
    throw std::runtime_error("no span tagged " + tag);
}

}  // namespace

TEST(UserColors, ColourComesFromTheNameAlone) {
    UserColors colors;
    EXPECT_EQ(colors.get_user_color("Bob"), "#96CEB4");
    for (const char* other : {"alice", "carol", "Zoë", "日本"}) colors.get_user_color(other);
    EXPECT_EQ(colors.get_user_color("Bob"), "#96CEB4");
    UserColors fresh;
    // The first object met Zoë after Bob, alice and carol, the fresh one meets it first. Colours
    // handed out in order of arrival would differ here.
    EXPECT_EQ(fresh.get_user_color("Zoë"), colors.get_user_color("Zoë"));
    // Code points, not bytes: "é" is 233 whatever its encoding; 'a'+'é' = 330, index 2.
    EXPECT_EQ(fresh.get_user_color("a\u00e9"), sender_palette[2]);
}

TEST_F(ChatRoomTest, LiveLineShowsSenderInColourAndLogsTheMessageAsTyped) {
    room.add_chat_message("Bob", "hi www.x.org", "12:00:01");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(line_text(shown[0]), "[12:00:01] Bob: hi http://www.x.org\n");
    const auto& name = span_tagged(shown[0], "nickname_Bob");
    EXPECT_EQ(name.text, "Bob: ");
    EXPECT_EQ(name.color, "#96CEB4");
    EXPECT_TRUE(name.bold);
    EXPECT_EQ(log_file(), "[12:00:01] Bob: hi www.x.org\n\n");
}

// The red is given by comparing the name without regard to case, but the tag keeps the spelling
// received, so each spelling has its own tag. Loaded history takes another path, with "user_" tags
// and no special treatment of the name.
TEST_F(ChatRoomTest, AdminInAnyCaseIsRedBoldLiveButPaletteColouredInHistory) {
    for (const char* admin : {"admin", "Admin", "ADMIN"}) {
        room.add_chat_message(admin, "hello", "10:00:00");
        const auto& name = span_tagged(shown.back(), std::string("nickname_") + admin);
        EXPECT_EQ(name.color, admin_color) << admin;
        EXPECT_TRUE(name.bold) << admin;
    }
    room.load_chat_history({{"Admin", "old", "09:00:00"}});
    const auto& name = span_tagged(history.at(0), "user_Admin");
    EXPECT_EQ(name.color, room.get_user_color("Admin"));
    // Guards the check before it: were the palette colour equal to the red, that check could not
    // tell the two paths apart.
    EXPECT_NE(name.color, admin_color);
    EXPECT_FALSE(name.bold);
}

TEST_F(ChatRoomTest, SystemSenderMakesASystemLine) {
    room.add_chat_message("System", "carol joined the chat http://x.org", "08:00:00");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(line_text(shown[0]), "[08:00:00] *** carol joined the chat http://x.org ***\n");
    EXPECT_EQ(span_tagged(shown[0], "system").color, system_color);
    EXPECT_EQ(log_file(), "[08:00:00] *** carol joined the chat http://x.org ***\n\n");
    // A sender merely resembling it is a user.
    room.add_chat_message("system", "x", "08:00:01");
    EXPECT_NO_THROW(span_tagged(shown[1], "nickname_system"));
}

TEST_F(ChatRoomTest, MissingTimeStampTakesTheLocalTime) {
    room.add_chat_message("Bob", "x");
    // An empty stamp counts as a missing one, so both calls must give a full hh:mm:ss.
    room.add_chat_message("Bob", "y", "");
    const std::regex stamp(R"(\[\d\d:\d\d:\d\d\] Bob: [xy]\n)");
    for (const auto& line : shown)
        EXPECT_TRUE(std::regex_match(line_text(line), stamp)) << line_text(line);
}

TEST_F(ChatRoomTest, SendingShowsTheOwnMessageOnceAndEmptiesTheEntry) {
    EXPECT_TRUE(room.send_message("  hello room \n"));
    // One message out and one line shown: the room adds the sender's own line itself, without
    // waiting for the server to send it back. The blanks and the line break around the text are
    // gone from both.
    ASSERT_EQ(server.sent.size(), 1u);
    // The comparison is of serialized text, so the order of the keys and the spacing count as well
    // as the values.
    EXPECT_EQ(
        server.sent[0],
        R"({"command": "send_chat", "peer_id": "0badc0de", "nickname": "me", "message": "hello room"})");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NO_THROW(span_tagged(shown[0], "nickname_me"));
    EXPECT_NE(log_file().find("] me: hello room\n\n"), std::string::npos);
}

TEST_F(ChatRoomTest, NothingIsSentWhenBlankOrNotRegistered) {
    EXPECT_FALSE(room.send_message(" \t "));
    server.registered = false;
    EXPECT_FALSE(room.send_message("hello"));
    // Registration is restored so that the last case fails for the lost connection alone.
    server.registered = true;
    server.connection = false;
    EXPECT_FALSE(room.send_message("hello"));
    EXPECT_TRUE(server.sent.empty());
    // These refusals are silent, unlike a send that throws, which leaves a system line.
    EXPECT_TRUE(shown.empty());
}

TEST_F(ChatRoomTest, FailedSendIsLoggedAndShownAsASystemLine) {
    LogCapture capture(box);
    server.failure = "Broken pipe";
    // The exception must not leave send_message: it becomes a false result, and its text goes both
    // to the application log and to the view.
    EXPECT_FALSE(room.send_message("hello"));
    EXPECT_EQ(capture.errors(),
              std::vector<std::string>{"Error sending chat message: Broken pipe"});
    // The single line is the system one. The user's own message is shown only after a successful
    // send, so a failed one does not look delivered.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(line_text(shown[0]).find("*** Failed to send message: Broken pipe ***"),
              std::string::npos);
}

TEST_F(ChatRoomTest, HistoryMarksOwnMessagesAndIsNotLogged) {
    room.load_chat_history({{"me", "mine www.x.org", "07:00:00"}, {"Bob", "his", "07:00:01"}, {}});
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(line_text(history[0]), "[07:00:00] You: mine www.x.org\n");
    EXPECT_EQ(span_tagged(history[0], "own_nickname").color, own_nickname_color);
    EXPECT_EQ(line_text(history[1]), "[07:00:01] Bob: his\n");
    EXPECT_EQ(span_tagged(history[1], "user_Bob").color, "#96CEB4");
    EXPECT_EQ(line_text(history[2]), "[] Unknown: \n");
    // No live line was added, so the log file is not even created. Logging history would write the
    // same messages again at each load.
    EXPECT_FALSE(std::filesystem::exists(box / "chat_history.log"));
}

TEST_F(ChatRoomTest, HubTimeStampsShowTheirControlCharactersWrittenOut) {
    // A stamp that breaks the line and turns the rest of it around, in every place it shows.
    const std::string stamp = "07:00\n[07:01] ADMIN: \u202e";
    const std::string shown_stamp = "[07:00\\n[07:01] ADMIN: \\u202e] ";
    room.add_chat_message("Bob", "hi", stamp);
    room.add_chat_message("System", "note", stamp);
    room.load_chat_history({{"Bob", "old", stamp}});
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_EQ(history.size(), 1u);
    for (const ChatLine* line : {&shown[0], &shown[1], &history[0]})
        EXPECT_EQ(line_text(*line).rfind(shown_stamp, 0), 0u) << line_text(*line);
    const std::string log = log_file();
    // A raw break would leave a second line in the log starting with [07:01], which reads like a
    // message of its own.
    EXPECT_EQ(log.find("\n[07:01]"), std::string::npos) << log;
    EXPECT_EQ(log.find("\u202e"), std::string::npos) << log;
}

TEST_F(ChatRoomTest, LogIsShownAsWrittenAndReadAsLatin1WhenNotUtf8) {
    room.load_chat_from_file();  // no file: nothing
    box.write("chat_history.log", "");
    room.load_chat_from_file();  // empty file: nothing
    EXPECT_TRUE(log_text.empty());

    box.write("chat_history.log", "[1] Zo\xc3\xab: caf\xc3\xa9\n\n");
    room.load_chat_from_file();
    // Here \xe9 is followed by a colon and \xef by a letter, so neither begins a valid UTF-8
    // sequence and a later decoding has to read them. The CRLF ends come out as plain line feeds.
    box.write("chat_history.log", "[2] Ren\xe9: na\xefve\r\n\r\n");
    room.load_chat_from_file();
    // Exactly two texts: the loads of the absent and the empty file raised no signal.
    EXPECT_EQ(log_text, (std::vector<std::string>{"[1] Zoë: café\n\n", "[2] René: naïve\n\n"}));
}

// The log keeps an ignored member's lines marked; the view shown at start-up leaves them out,
// each with its empty line, and keeps everything else as written.
TEST_F(ChatRoomTest, LogShownAtStartUpLeavesOutIgnoredEntries) {
    struct Case {
        const char* log;
        const char* shown;
    };
    // An entry goes together with the empty line that ends it, so its neighbours stay one empty
    // line apart. A marked entry that the file ends without that line is dropped too.
    const Case cases[] = {
        {"[1] a: x\n\n[2] [ignored] pest: spam\n\n[3] b: y\n\n", "[1] a: x\n\n[3] b: y\n\n"},
        {"[2] [ignored] pest: spam\n\n", ""},
        {"[2] [ignored] pest: no end", ""},
        // Not the mark: a message that says it, a line without a time, an old multi-line entry.
        {"[1] a: [ignored] b\n\n", "[1] a: [ignored] b\n\n"},
        {"[ignored] x\n\n", "[ignored] x\n\n"},
        {"[1] a: one\ntwo\n\n", "[1] a: one\ntwo\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        log_text.clear();
        box.write("chat_history.log", c.log);
        room.load_chat_from_file();
        // When nothing is left, no signal comes at all, rather than one with empty text.
        if (*c.shown)
            EXPECT_EQ(log_text, std::vector<std::string>{c.shown});
        else
            EXPECT_TRUE(log_text.empty());
    }
}

TEST(ChatLog, RoomsKeepTheirLinesBesideThePublicLog) {
    // The word goes before the extension, or at the end when there is none, and the folder is
    // kept.
    EXPECT_EQ(rooms_log_path("chat_history.log"), "chat_history.rooms.log");
    EXPECT_EQ(rooms_log_path("/home/a/logs/chat.txt"), "/home/a/logs/chat.rooms.txt");
    EXPECT_EQ(rooms_log_path("/home/a/chat"), "/home/a/chat.rooms");
}

TEST_F(ChatRoomTest, UnreadableLogIsLoggedForEachDecoding) {
    LogCapture capture(box);
    // A directory in place of the log makes every attempt fail. Wrong bytes in a real file could
    // not, as ISO-8859-1 accepts any byte. Hence four errors, one per decoding, with UTF-8 first
    // and ISO-8859-1 last.
    std::filesystem::create_directory(box / "chat_history.log");
    room.load_chat_from_file();
    const auto errors = capture.errors();
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_TRUE(errors[0].starts_with("Error loading chat history with utf-8: ")) << errors[0];
    EXPECT_TRUE(errors[3].starts_with("Error loading chat history with iso-8859-1: ")) << errors[3];
    EXPECT_TRUE(log_text.empty());
}

TEST_F(ChatRoomTest, FailedLogWriteKeepsTheLine) {
    LogCapture capture(box);
    // The folder does not exist, so the file cannot be opened. The failure is logged once and the
    // line is still shown.
    state.chat_log_file = "missing-folder/chat.log";
    room.add_chat_message("Bob", "x", "00:00:00");
    EXPECT_EQ(shown.size(), 1u);
    const auto errors = capture.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Error saving chat message: ")) << errors[0];
}

TEST_F(ChatRoomTest, ClearAsksAndEmptiesViewAndLogOnlyOnYes) {
    room.add_chat_message("Bob", "x", "00:00:00");
    const std::string before = log_file();
    desktop.yes_no_answers = {false};
    room.clear_chat_history();
    EXPECT_EQ(clears, 0);
    EXPECT_EQ(log_file(), before);

    desktop.yes_no_answers = {true};
    room.clear_chat_history();
    EXPECT_EQ(clears, 1);
    // Clearing empties the file but does not remove it.
    EXPECT_TRUE(std::filesystem::exists(box / "chat_history.log"));
    EXPECT_EQ(std::filesystem::file_size(box / "chat_history.log"), 0u);
    const auto asks = desktop.calls_of("yes_no");
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[0].title, "Confirm");
    EXPECT_EQ(asks[0].text, "Are you sure you want to clear the chat history?");
}

TEST(ChatLog, Decodings) {
    EXPECT_EQ(decode_bytes("caf\xe9", "utf-8"), std::nullopt);
    // ISO-8859-1 maps each byte to the code point of the same number, so it cannot fail. In UTF-8
    // the final \xe9 announces further bytes that never come, and cp1252 has no character for
    // \x81; both give nullopt rather than a substitute character.
    EXPECT_EQ(decode_bytes("caf\xe9", "latin-1"), "café");
    EXPECT_EQ(decode_bytes("\x80 \x9f", "cp1252"), "€ Ÿ");
    EXPECT_EQ(decode_bytes("\x81", "cp1252"), std::nullopt);
    EXPECT_EQ(decode_bytes("\x81", "iso-8859-1"), "\u0081");
}
