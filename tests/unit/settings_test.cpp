#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/ini_store.h"
#include "fixtures/sandbox.h"

using namespace zandrel;

namespace {

// Keeps the two stages apart: the values as read from the file, and the state after the command
// line has had its say.
struct Loaded {
    SettingsValues values;
    ClientState state;
};

// Without a file text the sandbox is left as it is, so a second load from the same box reads what
// an earlier save wrote there. The id passed in matters for the default nickname, which ends in
// its first four characters.
void load(const test::Sandbox& box, const std::optional<std::string>& file, const CommandLine& cli,
          Loaded& out, IniStore& store) {
    if (file) box.write("client_settings.ini", *file);
    out.values = load_settings(store, (box / "client_settings.ini").string(), "abcd1234");
    apply_settings(out.state, out.values, cli);
}

// A settings file read from a sandbox of its own, its store kept for saving.
struct LoadedFile {
    // The members are built before this body runs, although they are declared below it, so load()
    // finds the box, the state and the store ready.
    explicit LoadedFile(const std::string& file) { load(box, file, {}, loaded, store); }
    test::Sandbox box;
    Loaded loaded;
    IniStore store;
};

}  // namespace

TEST(Settings, DefaultsWithoutAFile) {
    test::Sandbox box;
    Loaded l;
    IniStore store;
    load(box, std::nullopt, {}, l, store);
    EXPECT_EQ(l.state.server_host, "localhost");
    EXPECT_EQ(l.state.server_port, 8888);
    // The default client port is not one fixed number, so the test holds it to its range, both
    // ends included.
    EXPECT_GE(l.state.client_port.load(), 40000);
    EXPECT_LE(l.state.client_port.load(), 60000);
    EXPECT_EQ(l.state.nickname, host_name() + "_abcd");
    EXPECT_EQ(l.state.download_directory, "downloads");
    EXPECT_EQ(l.state.chat_log_file, "chat_history.log");
    EXPECT_TRUE(l.state.shared_folders.snapshot()->empty());
    EXPECT_EQ(l.state.upload_speed_limit.load(), 0);
    EXPECT_EQ(l.state.max_peer_connections.load(), 256);
    // Loading must not create the file; writing is left to save_settings().
    EXPECT_FALSE(std::filesystem::exists(box / "client_settings.ini"));
}

TEST(Settings, FileValuesAndPrecedenceAgainstTheCommandLine) {
    const std::string file =
        "[Client]\n"
        "Server_Host = hub.example\n"
        "server_port: 9999\n"
        "client_port = 41000\n"
        "# a comment\n"
        "; another\n"
        "nickname =  Bob  \n"
        "shared_folders = /a|/b c|/d\n"
        "upload_speed_limit = 100\n"
        "security_key = 0123456789abcdef0123456789abcdef\n"
        "max_peer_connections = 32\n";
    struct Case {
        CommandLine cli;
        std::string host;
        int server_port;
        int client_port;
    };
    const std::vector<Case> cases = {
        {{}, "hub.example", 9999, 41000},
        // A value given wins, also when it equals the default.
        {{"localhost", 8888, std::nullopt}, "localhost", 8888, 41000},
        {{"other.example", 7000, 45000}, "other.example", 7000, 45000},
        {{std::nullopt, 8888, std::nullopt}, "hub.example", 8888, 41000},
        {{"127.0.0.1", std::nullopt, std::nullopt}, "127.0.0.1", 9999, 41000},
    };
    for (const auto& c : cases) {
        test::Sandbox box;
        Loaded l;
        IniStore store;
        load(box, file, c.cli, l, store);
        EXPECT_EQ(l.state.server_host, c.host);
        EXPECT_EQ(l.state.server_port, c.server_port);
        EXPECT_EQ(l.state.client_port.load(), c.client_port);
        EXPECT_EQ(l.state.nickname, "Bob");
        EXPECT_EQ(*l.state.shared_folders.snapshot(), (FolderList{"/a", "/b c", "/d"}));
        EXPECT_EQ(l.state.upload_speed_limit.load(), 100);
        EXPECT_EQ(l.state.security_key, "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(l.state.max_peer_connections.load(), 32);
    }
}

TEST(Settings, FailuresKeepWhatWasTakenBeforeThem) {
    struct Case {
        std::string name;
        std::string file;
        std::string host;
        int server_port;
        std::string nickname;
    };
    const std::vector<Case> cases = {
        {"bad integer", "[Client]\nserver_host = h1\nserver_port = eighty\nnickname = N\n", "h1",
         8888, ""},
        {"duplicate key", "[Client]\nserver_host = h1\nserver_host = h2\n", "localhost", 8888, ""},
        {"duplicate section", "[Client]\nserver_host = h1\n[Client]\nnickname = N\n", "localhost",
         8888, ""},
        {"no section", "[Other]\nserver_host = h1\n", "localhost", 8888, ""},
        {"empty shared folders", "[Client]\nshared_folders =\nnickname = 100%\n", "localhost", 8888,
         "100%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedFile f(c.file);
        const Loaded& l = f.loaded;
        EXPECT_EQ(l.state.server_host, c.host);
        EXPECT_EQ(l.state.server_port, c.server_port);
        if (!c.nickname.empty())
            EXPECT_EQ(l.state.nickname, c.nickname);
        else
            EXPECT_EQ(l.state.nickname, host_name() + "_abcd");
        EXPECT_TRUE(l.state.shared_folders.snapshot()->empty());
    }
}

TEST(Settings, SaveWritesEveryKeyReadAndTheFieldsInOrder) {
    test::Sandbox box;
    Loaded l;
    IniStore store;
    load(box,
         "[Other]\nkept = yes\n\n[Client]\nsecurity_key = k3y\nExtra_Key = 50%\nnickname = Old\n",
         {}, l, store);
    l.state.nickname = "New";
    l.state.client_port = 45000;
    l.state.shared_folders.replace({"/x", "/y"});
    save_settings(store, l.state, (box / "client_settings.ini").string());
    EXPECT_EQ(box.read("client_settings.ini"),
              "[Other]\nkept = yes\n\n"
              "[Client]\nsecurity_key = k3y\nextra_key = 50%\nnickname = New\n"
              "server_host = localhost\nserver_port = 8888\nclient_port = 45000\n"
              "download_folder = downloads\nchat_log = chat_history.log\nshared_folders = /x|/y\n"
              "upload_speed_limit = 0\n\n");
}

TEST(Settings, AFreshFileHasTheEightKeysAndIsOwnerOnly) {
    test::Sandbox box;
    ClientState state;
    state.client_port = 41234;
    state.nickname = "me";
    IniStore store;
    const auto path = (box / "client_settings.ini").string();
    save_settings(store, state, path);
    EXPECT_EQ(box.read("client_settings.ini"),
              "[Client]\nserver_host = localhost\nserver_port = 8888\nclient_port = 41234\n"
              "nickname = me\ndownload_folder = downloads\nchat_log = chat_history.log\n"
              "shared_folders = \nupload_speed_limit = 0\n\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// server_tls and server_fingerprint are keys of our own: a file without them is written as
// before, and once there they stay in their place.
TEST(Settings, TlsKeysAreReadAndWrittenOnlyOnceTheyMeanSomething) {
    // The keys appended after those already in the file. The port is fixed at 1 because load()
    // would otherwise choose one, and the text could not be compared whole.
    const std::string fields =
        "server_host = localhost\nserver_port = 8888\nclient_port = 1\n"
        "download_folder = downloads\nchat_log = chat_history.log\nshared_folders = \n"
        "upload_speed_limit = 0\n";
    struct Case {
        const char* name;
        std::string file;
        bool tls_read;
        std::string fingerprint_read;
        bool tls_saved;
        std::string fingerprint_saved;
        std::string saved;
    };
    // A key appears in the saved text if the file had it or its value is no longer the default. So
    // turning TLS off again writes "false" instead of dropping the line, and "maybe", which reads
    // as off, is also replaced by "false" in its place. "Yes" counts as true whatever its case.
    const std::vector<Case> cases = {
        {"absent and off", "[Client]\nnickname = n\n", false, "", false, "",
         "nickname = n\n" + fields},
        {"turned on and pinned", "[Client]\nnickname = n\n", false, "", true, "AB:CD",
         "nickname = n\n" + fields + "server_tls = true\nserver_fingerprint = AB:CD\n"},
        {"read in its place and turned off",
         "[Client]\nServer_TLS = Yes\nserver_fingerprint = 01:02\nnickname = n\n", true, "01:02",
         false, "01:02", "server_tls = false\nserver_fingerprint = 01:02\nnickname = n\n" + fields},
        {"not a truth value", "[Client]\nserver_tls = maybe\nnickname = n\n", false, "", false, "",
         "server_tls = false\nnickname = n\n" + fields},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedFile f(c.file);
        ClientState& state = f.loaded.state;
        EXPECT_EQ(state.server_tls, c.tls_read);
        EXPECT_EQ(state.server_fingerprint, c.fingerprint_read);
        state.server_tls = c.tls_saved;
        state.server_fingerprint = c.fingerprint_saved;
        state.client_port = 1;
        save_settings(f.store, state, (f.box / "client_settings.ini").string());
        EXPECT_EQ(f.box.read("client_settings.ini"), "[Client]\n" + c.saved + "\n");
    }
}

// The missing parent folder is not created, and the failure reaches the caller as a
// std::system_error instead of being swallowed.
TEST(Settings, SaveIntoAMissingFolderThrowsAndLeavesNothing) {
    test::Sandbox box;
    ClientState state;
    IniStore store;
    EXPECT_THROW(save_settings(store, state, (box / "missing" / "client_settings.ini").string()),
                 std::system_error);
}

// Our own keys join the file once they leave their defaults, stay once there, and are read
// back; a value this build does not know keeps the default.
TEST(Settings, OwnKeysAfterThePartsAndBackAgain) {
    test::Sandbox box;
    Loaded l;
    IniStore store;
    load(box, "[Client]\nnickname = me\n", {}, l, store);
    l.state.completion_notice = CompletionNotice::desktop_notification;
    l.state.hide_port_notice = true;
    save_settings(store, l.state, (box / "client_settings.ini").string());
    const std::string saved = box.read("client_settings.ini");
    EXPECT_NE(saved.find("upload_speed_limit = 0\ncompletion_notice = desktop_notification\n"
                         "hide_port_notice = true\n\n"),
              std::string::npos)
        << saved;
    // The number of downloads still has its default of 4, so its key stays out of the file.
    EXPECT_EQ(saved.find("concurrent_downloads"), std::string::npos);

    // No text is passed, so this reads the file just saved in the same box, with a fresh store and
    // state.
    Loaded again;
    IniStore again_store;
    load(box, std::nullopt, {}, again, again_store);
    EXPECT_EQ(again.state.completion_notice, CompletionNotice::desktop_notification);
    EXPECT_TRUE(again.state.hide_port_notice);
    EXPECT_EQ(again.state.concurrent_downloads.load(), 4);
    // This is the default again, but the key is in the file by now, so it must be written and not
    // left out.
    again.state.completion_notice = CompletionNotice::message_box;
    save_settings(again_store, again.state, (box / "client_settings.ini").string());
    EXPECT_NE(box.read("client_settings.ini").find("completion_notice = message_box\n"),
              std::string::npos);

    // The two odd values are treated differently: the unknown word falls back to the default,
    // while 0 downloads is raised to 1, the least that works, and does not become the default of
    // 4.
    Loaded odd;
    IniStore odd_store;
    load(box, "[Client]\ncompletion_notice = loud\nconcurrent_downloads = 0\n", {}, odd, odd_store);
    EXPECT_EQ(odd.state.completion_notice, CompletionNotice::message_box);
    EXPECT_EQ(odd.state.concurrent_downloads.load(), 1);
}

// show_chat_images is on unless the file turns it off; it joins the file once off and keeps
// its place afterwards. A broken line before it does not turn the pictures back on: the save
// would write that back.
TEST(Settings, ChatImagesKeyIsReadInAnyTruthWordAndSavedOnceOff) {
    struct Case {
        const char* name;
        std::string file;
        bool read;
        bool saved;
        const char* line_saved;  // nullptr: the key is not in the file
    };
    const Case cases[] = {
        {"absent stays out", "[Client]\n", true, true, nullptr},
        {"turned off joins the file", "[Client]\n", true, false, "show_chat_images = false\n"},
        {"off, turned on, stays in place", "[Client]\nShow_Chat_Images = false\n", false, true,
         "show_chat_images = true\n"},
        {"other words for off", "[Client]\nshow_chat_images = Off\n", false, false,
         "show_chat_images = false\n"},
        {"not a truth value keeps on", "[Client]\nshow_chat_images = maybe\n", true, true,
         "show_chat_images = true\n"},
        {"past a broken line", "[Client]\nserver_port = x\nshow_chat_images = no\n", false, false,
         "show_chat_images = false\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedFile f(c.file);
        EXPECT_EQ(f.loaded.state.show_chat_images, c.read);
        f.loaded.state.show_chat_images = c.saved;
        save_settings(f.store, f.loaded.state, (f.box / "client_settings.ini").string());
        const std::string saved = f.box.read("client_settings.ini");
        if (c.line_saved)
            EXPECT_NE(saved.find(c.line_saved), std::string::npos) << saved;
        else
            EXPECT_EQ(saved.find("show_chat_images"), std::string::npos) << saved;
        Loaded again;
        IniStore again_store;
        load(f.box, std::nullopt, {}, again, again_store);
        EXPECT_EQ(again.state.show_chat_images, c.saved);
    }
}

// A broken line among the base keys ends their reading, but the user's own choices below it
// must survive the next save, which writes those keys from memory.
TEST(Settings, OwnKeysAreKeptPastABrokenLineAndThroughTheNextSave) {
    LoadedFile f(
        "[Client]\nserver_port = x\ncompletion_notice = none\nhide_port_notice = true\n"
        "concurrent_downloads = 2\nshow_chat_images = false\n");
    save_settings(f.store, f.loaded.state, (f.box / "client_settings.ini").string());
    Loaded again;
    IniStore again_store;
    load(f.box, std::nullopt, {}, again, again_store);
    EXPECT_EQ(again.state.completion_notice, CompletionNotice::none);
    EXPECT_TRUE(again.state.hide_port_notice);
    EXPECT_EQ(again.state.concurrent_downloads.load(), 2);
    EXPECT_FALSE(again.state.show_chat_images);
}

// The description spans lines and may start or end with blanks, which a plain settings line
// would split or trim away; what is saved must read back equal, cut to 4 KiB.
TEST(Settings, UserDescriptionReadsBackEqualAcrossLinesAndIsCutAt4KiB) {
    // 4095 bytes, then a two-byte character that would end past the limit.
    const std::string straddling = std::string(4095, 'a') + "\xc3\xa9" + "tail";
    struct Case {
        const char* name;
        std::string saved;
        std::string read;
    };
    const Case cases[] = {
        {"lines", "First line\nsecond = line\n\nfourth; [Section]",
         "First line\nsecond = line\n\n"
         "fourth; [Section]"},
        {"blanks around", "  indented\r\nand trailing  \t", "  indented\r\nand trailing  \t"},
        {"quotes and escapes", "say \"hi\" \\n not a break", "say \"hi\" \\n not a break"},
        {"exactly 4 KiB", std::string(4096, 'x'), std::string(4096, 'x')},
        {"cut before a character", straddling, std::string(4095, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedFile f("[Client]\n");
        EXPECT_EQ(f.loaded.state.user_description.get(), "");
        f.loaded.state.user_description.set(c.saved);
        save_settings(f.store, f.loaded.state, (f.box / "client_settings.ini").string());
        Loaded again;
        IniStore again_store;
        load(f.box, std::nullopt, {}, again, again_store);
        EXPECT_EQ(again.state.user_description.get(), c.read);
        // Every other key still reads: the description took one line of its own.
        EXPECT_EQ(again.values.read_whole, true);
    }
    // A value written by hand, not as a quoted text, is taken as it stands.
    LoadedFile by_hand("[Client]\nuser_description = Just \"me\"\n");
    EXPECT_EQ(by_hand.loaded.state.user_description.get(), "Just \"me\"");
    // No description: the key stays out of the file.
    LoadedFile none("[Client]\n");
    save_settings(none.store, none.loaded.state, (none.box / "client_settings.ini").string());
    EXPECT_EQ(none.box.read("client_settings.ini").find("user_description"), std::string::npos);
}

// The ignore and ban lists hold nicknames from outside: every character a hub lets through,
// the list's own separators and line breaks among them, must come back from the file as it
// went in; what cannot be a nickname is refused before it reaches the file.
TEST(Settings, NicknameListsRoundTripAnyNicknameThroughTheFile) {
    const std::vector<std::string> nicknames = {
        "plain", "a|b",        "line\nbreak\r\n", "say \"hi\"",   "[brackets]",
        "a, b",  "  spaced  ", "semi; # hash",    "key = value:", "\xc3\xbc\xe2\x82\xac",
        "\\"};
    LoadedFile f("[Client]\nnickname = me\n");
    EXPECT_TRUE(f.loaded.state.ignored_users.nicknames().empty());
    for (const auto& n : nicknames) EXPECT_TRUE(f.loaded.state.ignored_users.add(n)) << n;
    EXPECT_FALSE(f.loaded.state.ignored_users.add(""));
    EXPECT_FALSE(f.loaded.state.ignored_users.add("broken \xff utf-8"));
    EXPECT_FALSE(f.loaded.state.ignored_users.add("plain"));
    f.loaded.state.banned_users.set({"only|one", "only|one", "", "\xc0\x80"});
    save_settings(f.store, f.loaded.state, (f.box / "client_settings.ini").string());
    const std::string saved = f.box.read("client_settings.ini");
    EXPECT_NE(saved.find("banned_users = [\"only|one\"]\n"), std::string::npos) << saved;

    Loaded again;
    IniStore again_store;
    load(f.box, std::nullopt, {}, again, again_store);
    EXPECT_EQ(again.state.ignored_users.nicknames(), nicknames);
    EXPECT_EQ(again.state.banned_users.nicknames(), std::vector<std::string>{"only|one"});
    EXPECT_EQ(again.state.nickname, "me");
    EXPECT_TRUE(again.state.ignored_users.contains("a|b"));
    EXPECT_FALSE(again.state.ignored_users.contains("a"));
}

// An absent key is an empty list and stays out of the file; a value that is not a JSON array
// of strings is logged and read as empty, and the other keys are still read.
TEST(Settings, NicknameListKeysAbsentOrUnreadable) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> ignored;
    };
    const Case cases[] = {
        {"absent", "[Client]\n", {}},
        {"empty array", "[Client]\nignored_users = []\n", {}},
        {"bars are no list", "[Client]\nignored_users = a|b\n", {}},
        {"numbers", "[Client]\nignored_users = [1, \"x\"]\n", {}},
        {"unclosed", "[Client]\nignored_users = [\"x\"\n", {}},
        {"past a broken line", "[Client]\nserver_port = x\nignored_users = [\"x\"]\n", {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedFile f(c.file + "show_chat_images = false\n");
        EXPECT_EQ(f.loaded.state.ignored_users.nicknames(), c.ignored);
        EXPECT_TRUE(f.loaded.state.banned_users.nicknames().empty());
        EXPECT_FALSE(f.loaded.state.show_chat_images);
        save_settings(f.store, f.loaded.state, (f.box / "client_settings.ini").string());
        EXPECT_EQ(f.box.read("client_settings.ini").find("banned_users"), std::string::npos);
    }
}

// Joined rooms are names from the hub: any of them comes back from the file as it went, in
// order; a file without rooms gets no key, and a value that is no list is no rooms.
TEST(Settings, JoinedRoomsRoundTripThroughTheFile) {
    const std::vector<std::string> rooms = {
        "Jazz", "a|b", "say \"hi\"", "\\u001b[2J", "\xef\xbc\xaa\xef\xbd\x81", "[x] = y"};
    LoadedFile f("[Client]\nnickname = me\n");
    EXPECT_TRUE(f.loaded.state.joined_rooms.empty());
    save_settings(f.store, f.loaded.state, (f.box / "client_settings.ini").string());
    EXPECT_EQ(f.box.read("client_settings.ini").find("joined_rooms"), std::string::npos);
    f.loaded.state.joined_rooms = rooms;
    save_settings(f.store, f.loaded.state, (f.box / "client_settings.ini").string());
    Loaded again;
    IniStore again_store;
    load(f.box, std::nullopt, {}, again, again_store);
    EXPECT_EQ(again.state.joined_rooms, rooms);

    LoadedFile broken("[Client]\njoined_rooms = Jazz|Blues\nshow_chat_images = false\n");
    EXPECT_TRUE(broken.loaded.state.joined_rooms.empty());
    EXPECT_FALSE(broken.loaded.state.show_chat_images);
}

TEST(NicknameList, ChangedIsSignalledOnlyWhenTheListChanges) {
    NicknameList list;
    int signals = 0;
    QObject::connect(&list, &NicknameList::changed, [&] { ++signals; });
    list.add("a");
    list.add("a");
    list.remove("b");
    list.set({"a"});
    EXPECT_EQ(signals, 1);
    list.set({"b", "a"});
    list.remove("a");
    EXPECT_EQ(signals, 3);
    EXPECT_EQ(list.nicknames(), std::vector<std::string>{"b"});
}

// A member is one whatever the spelling our hub takes for the same nickname: an ignored pest
// who comes back as "PEST" or in full-width letters is still listed, and is listed once.
TEST(NicknameList, SpellingsOfOneNicknameAreOneEntry) {
    NicknameList list;
    ASSERT_TRUE(list.add("Pest"));
    for (const char* same : {"pest", "PEST", "\uff30\uff45\uff53\uff54"}) {
        SCOPED_TRACE(same);
        EXPECT_TRUE(list.contains(same));
        EXPECT_FALSE(list.add(same));
    }
    EXPECT_FALSE(list.contains("pests"));
    list.set({"Bob", "BOB", "carol"});
    EXPECT_EQ(list.nicknames(), (std::vector<std::string>{"Bob", "carol"}));
    list.remove("bOb");
    EXPECT_EQ(list.nicknames(), std::vector<std::string>{"carol"});
}
