/*
 * Checks the client's small helpers against tables of input and expected text: file sizes, peer
 * ids and the reserved nickname, log records and their file, and the command line. Most cases call
 * a function and compare its result. Some log tests also write through the process-wide log:
 * configure points it at a file in the test's own sandbox, messages go through, and close_file
 * comes before the file is read back. A setting such a test switches on must be switched off
 * again, as the tests share that one log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "app/client/command_line.h"
#include "base/app_log.h"
#include "base/cut_text.h"
#include "base/format_file_size.h"
#include "base/visible_text.h"
#include "fixtures/sandbox.h"
#include "settings/peer_identity.h"

using namespace zandrel;

// The size is divided by 1024 until it fits a unit, then rounded to two decimals with a trailing
// zero dropped: 1000000 / 1024 = 976.5625 gives 976.56 KB. The unit is picked before rounding, so
// 1048575 (1023.999 KB) shows as 1024.0 KB and not 1.0 MB. TB is the last unit, so larger sizes
// keep growing there.
TEST(FormatFileSize, Table) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0 B"},
        {1, "1.0 B"},
        {1023, "1023.0 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1000000, "976.56 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741824.0 * 1.25, "1.25 GB"},
        {1099511627776.0 * 2048, "2048.0 TB"},
    };
    for (const auto& [size, text] : cases) EXPECT_EQ(format_file_size(size), text) << size;
}

TEST(PeerIdentity, EightLowercaseHexDigitsNewEachTime) {
    const std::regex form("[0-9a-f]{8}");
    const auto a = make_peer_id();
    const auto b = make_peer_id();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_NE(a, b);
}

// The name is compared whole: blanks are not trimmed, and neither a longer word nor a digit in
// place of a letter counts.
TEST(PeerIdentity, ReservedNicknameUsesFullUnicodeUpperCase) {
    for (const char* name : {"ADMIN", "admin", "Admin", "aDmIn"})
        EXPECT_TRUE(is_reserved_nickname(name)) << name;
    // A dotless i upper-cases to I, so it still spells the reserved name.
    EXPECT_TRUE(is_reserved_nickname("adm\xc4\xb1n"));
    for (const char* name : {" admin", "admins", "adm1n", ""})
        EXPECT_FALSE(is_reserved_nickname(name)) << name;
}

// The \n in the raw pattern matches a real line break: without make_records_visible a record keeps
// the message's break as it is.
TEST(AppLog, RecordFormat) {
    const std::regex form(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - Zandrel - (INFO|WARNING|ERROR) - hi\nthere)");
    for (auto level : {log::Level::info, log::Level::warning, log::Level::error})
        EXPECT_TRUE(std::regex_match(log::format_record(level, "hi\nthere"), form))
            << log::format_record(level, "hi\nthere");
}

// The note gives the uncut length. For 1023 letters, a two-byte character and "tail" that is 1023
// + 2 + 4 = 1029, and the cut falls after byte 1023, since half a character would be invalid
// UTF-8. Text of exactly the limit stays whole.
TEST(AppLog, LongMessagesAreCutAtACharacterBoundary) {
    EXPECT_EQ(cut_text("short"), "short");
    EXPECT_EQ(cut_text(std::string(kept_text_bytes, 'a')), std::string(kept_text_bytes, 'a'));
    EXPECT_EQ(cut_text(std::string(kept_text_bytes + 1, 'a')),
              std::string(kept_text_bytes, 'a') + "... (1025 bytes)");
    // A two-byte character across the limit goes whole.
    EXPECT_EQ(cut_text(std::string(kept_text_bytes - 1, 'a') + "\xc3\xa9" + "tail"),
              std::string(kept_text_bytes - 1, 'a') + "... (1029 bytes)");

    test::Sandbox box;
    log::configure((box / "p2p_client.log").string());
    // One record comes to 43 bytes of prefix, 1024 kept bytes and 20 of note and line end, 1087 in
    // all, which is why 1200 is a close bound.
    log::info("{}", std::string(1 << 20, 'x'));
    log::close_file();
    const std::string logged = box.read("p2p_client.log");
    EXPECT_LT(logged.size(), 1200u);
    EXPECT_NE(logged.find("xxx... (1048576 bytes)\n"), std::string::npos);
}

TEST(AppLog, TheFileRotatesAtTenMebibytesKeepingThreeOldFiles) {
    namespace fs = std::filesystem;
    test::Sandbox box;
    const fs::path file = box / "p2p_client.log";
    const auto numbered = [&](int n) { return fs::path(file.string() + "." + std::to_string(n)); };
    // A full file from an earlier run, and three old ones.
    box.write("p2p_client.log", "");
    // Ten free bytes are fewer than a record's prefix alone, so the next record must go to a new
    // file.
    fs::resize_file(file, log::max_log_file_bytes - 10);
    for (int n = 1; n <= 3; ++n)
        box.write(file.filename().string() + "." + std::to_string(n), std::to_string(n));
    log::configure(file.string());
    log::info("fits nowhere but a new file");
    log::close_file();
    EXPECT_NE(box.read("p2p_client.log").find(" - Zandrel - INFO - fits nowhere but a new file\n"),
              std::string::npos);
    // The files shift up by one: the full file becomes .1, the old 1 and 2 become .2 and .3, and
    // the old 3 is dropped instead of becoming .4.
    EXPECT_EQ(fs::file_size(numbered(1)), log::max_log_file_bytes - 10);
    EXPECT_EQ(box.read(numbered(2).filename().string()), "1");
    EXPECT_EQ(box.read(numbered(3).filename().string()), "2");
    EXPECT_FALSE(fs::exists(numbered(4)));
}

TEST(AppLog, RecordsMadeVisibleHoldNoLineBreakOrRawControlByte) {
    // What a terminal or pager reading the log would act on, and what it shows as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\nb\r\tc", "a\\nb\\r\\tc"},
        {"\x1b[2J\x1b]52;c;eA==\x07", "\\u001b[2J\\u001b]52;c;eA==\\u0007"},
        {"\xc2\x9b"
         "31m",
         "\\u009b31m"},  // C1 CSI as a character
        {"\x9b"
         "31m",
         "\\x9b31m"},                                  // and as a lone byte
        {"\xc0\x8a", "\\xc0\\x8a"},                    // an overlong line break
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},  // past U+10FFFF
        {"\xe2\x80\xae"
         "abc",
         "\\u202eabc"},                                                    // right-to-left override
        {"caf\xc3\xa9 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xf0\x9f\x8e\xb5"},  // kept
    };
    test::Sandbox box;
    log::configure((box / "p2p_client.log").string());
    log::make_records_visible(true);
    for (const auto& [raw, shown] : cases) {
        // The direct comparison is needed for the byte 0x9b and the right-to-left override: the
        // pattern below bars bytes under 0x20 and 0x7f, and would let those two through.
        EXPECT_EQ(visible_log_text(raw), shown) << shown;
        log::warning("peer said {}", raw);
    }
    log::make_records_visible(false);
    log::close_file();
    // One line per record, each a record's own.
    const std::regex record(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - Zandrel - WARNING - peer said [^\x00-\x1f\x7f]*)");
    std::istringstream logged(box.read("p2p_client.log"));
    std::size_t records = 0;
    // A line break left raw would split a record: the second half fails the pattern, and the count
    // comes out above the number of cases.
    for (std::string line; std::getline(logged, line); ++records)
        EXPECT_TRUE(std::regex_match(line, record)) << line;
    EXPECT_EQ(records, cases.size());
}

TEST(CommandLine, Table) {
    struct Case {
        std::vector<std::string> args;
        // This is the index of the result variant, so the numbers hold as long as its alternatives
        // keep the order CommandLine, CommandLineHelp, CommandLineError.
        int kind;  // 0 parsed, 1 help, 2 error
        std::optional<std::string> host;
        std::optional<int> server_port;
        std::optional<int> client_port;
        std::string error_part;
    };
    // An exact name wins over a longer one, so --server is taken though --server-port begins the
    // same way, while --serv fits both and is an error. A prefix that fits one option stands for
    // it: --client means --client-port. Where kind is not 0 the host and ports are not looked at.
    const std::vector<Case> cases = {
        {{}, 0, std::nullopt, std::nullopt, std::nullopt, ""},
        // Given, so they count even when they equal the defaults.
        {{"--server", "localhost", "--server-port", "8888"},
         0,
         "localhost",
         8888,
         std::nullopt,
         ""},
        {{"--server", "h.example", "--server-port", "9000", "--client-port", "41000"},
         0,
         "h.example",
         9000,
         41000,
         ""},
        {{"--server=h", "--server-port=9000"}, 0, "h", 9000, std::nullopt, ""},
        {{"--server", "h", "--client", "4"}, 0, "h", std::nullopt, 4, ""},
        {{"--serv", "h"},
         2,
         "",
         0,
         std::nullopt,
         "ambiguous option: --serv could match --server, --server-port"},
        {{"--server-p", " 42 "}, 0, std::nullopt, 42, std::nullopt, ""},
        {{"-h"}, 1, "", 0, std::nullopt, ""},
        {{"--he"}, 1, "", 0, std::nullopt, ""},
        {{"--server-port", "abc"},
         2,
         "",
         0,
         std::nullopt,
         "argument --server-port: invalid int value: 'abc'"},
        {{"--client-port", "1.5"},
         2,
         "",
         0,
         std::nullopt,
         "argument --client-port: invalid int value: '1.5'"},
        {{"--server"}, 2, "", 0, std::nullopt, "argument --server: expected one argument"},
        {{"--bogus"}, 2, "", 0, std::nullopt, "unrecognized arguments: --bogus"},
        {{"--s", "x"},
         2,
         "",
         0,
         std::nullopt,
         "ambiguous option: --s could match --server, --server-port"},
        {{"extra"}, 2, "", 0, std::nullopt, "unrecognized arguments: extra"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"zandrel"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = parse_command_line(args);
        ASSERT_EQ(static_cast<int>(result.index()), c.kind) << args.size();
        if (const auto* cli = std::get_if<CommandLine>(&result)) {
            // Optionals are compared, so an option that was not given must come back as nothing,
            // not as its default.
            EXPECT_EQ(cli->server_host, c.host);
            EXPECT_EQ(cli->server_port, c.server_port);
            EXPECT_EQ(cli->client_port, c.client_port);
        } else if (const auto* help = std::get_if<CommandLineHelp>(&result)) {
            EXPECT_NE(help->text.find("|Zandrel| P2P File Explorer Client"), std::string::npos);
            EXPECT_NE(help->text.find("Client port (default: random between 40000-60000)"),
                      std::string::npos);
        } else {
            const auto& text = std::get<CommandLineError>(result).text;
            EXPECT_EQ(text.rfind("usage: zandrel [-h]", 0), 0u) << text;
            EXPECT_NE(text.find("zandrel: error: " + c.error_part), std::string::npos) << text;
        }
    }
}
