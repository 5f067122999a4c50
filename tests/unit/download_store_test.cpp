// The download queue and history files: exact text, loading failures, the history's limit and
// duplicate rule, and the queue's status changes.
#include "downloads/download_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/app_log.h"
#include "fixtures/hostile_json.h"
#include "fixtures/sandbox.h"

namespace zandrel::downloads {
namespace {

using test::read_file;

// The queue, the history and the log share one sandbox directory, so a test can prepare a file,
// let the store load or save it, and compare both the resulting text and the logged lines. Checks
// that read the file back also prove that the change was saved, not merely made in memory.
class DownloadStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { log::configure((box / "p2p_client.log").string()); }
    // The log file lies in the sandbox, so it is closed here, before the sandbox member is
    // destroyed.
    void TearDown() override { log::close_file(); }

    std::string queue_path() const { return (box / "downloads_queue.json").string(); }
    std::string history_path() const { return (box / "download_history.json").string(); }
    std::string log_text() const {
        // Lines still held by the logger would be missing from the text read next.
        log::flush();
        return read_file(box / "p2p_client.log");
    }

    // This must stay declared before the store, whose initializer calls queue_path and
    // history_path, and those read the sandbox.
    test::Sandbox box;
    DownloadStore store{queue_path(), history_path()};
};

// Everything but the name and the file_id is fixed, so two calls with the same arguments give
// equal entries.
Json sample_file_entry(const std::string& name, const std::string& file_id) {
    return make_queue_entry({file_id, "file", name, "/share/" + name, "/dl/" + name, "127.0.0.1",
                             40001, "2026-12-20 21:00:00", 12});
}

TEST_F(DownloadStoreTest, QueueFileEscapesNonAsciiWithTwoSpaceIndentAndMemberOrder) {
    const DownloadId id = store.append_to_download_queue(
        sample_file_entry("caf\xC3\xA9 \xF0\x9F\x98\x80.txt", "id_1"));
    store.update_download_queue_status(id, "error", "No response from peer");
    // Called without an error text, the update changes the status in its place and leaves the
    // earlier error member standing. That is why the expected text has a completed entry that
    // still carries "No response from peer".
    store.update_download_queue_status(id, "completed");
    EXPECT_EQ(read_file(queue_path()),
              "[\n"
              "  {\n"
              "    \"file_id\": \"id_1\",\n"
              "    \"type\": \"file\",\n"
              "    \"file_name\": \"caf\\u00e9 \\ud83d\\ude00.txt\",\n"
              "    \"remote_path\": \"/share/caf\\u00e9 \\ud83d\\ude00.txt\",\n"
              "    \"local_path\": \"/dl/caf\\u00e9 \\ud83d\\ude00.txt\",\n"
              "    \"peer_host\": \"127.0.0.1\",\n"
              "    \"peer_port\": 40001,\n"
              "    \"status\": \"completed\",\n"
              "    \"timestamp\": \"2026-12-20 21:00:00\",\n"
              "    \"size\": 12,\n"
              "    \"error\": \"No response from peer\"\n"
              "  }\n"
              "]");
}

TEST_F(DownloadStoreTest, HistoryFileKeepsUtf8AndEmptyListsAreBrackets) {
    // Saving an empty history creates the file, with two brackets and no line break after them.
    store.save_download_history();
    EXPECT_EQ(read_file(history_path()), "[]");
    store.add_to_download_history("caf\xC3\xA9 \"q\".txt", 5, "Completed", "/dl/caf\xC3\xA9.txt");
    const std::string text = read_file(history_path());
    // The time is set by the store when the entry is added, so it is read back from there and
    // inserted into the expected text.
    const auto stamp = store.download_history().front()["timestamp"].get<std::string>();
    EXPECT_EQ(text,
              "[\n"
              "  {\n"
              "    \"file_name\": \"caf\xC3\xA9 \\\"q\\\".txt\",\n"
              "    \"file_size\": 5,\n"
              "    \"status\": \"Completed\",\n"
              "    \"download_path\": \"/dl/caf\xC3\xA9.txt\",\n"
              "    \"timestamp\": \"" +
                  stamp +
                  "\",\n"
                  "    \"peer_info\": {}\n"
                  "  }\n"
                  "]");
    // ISO 8601 local time, the fraction present only when it is not zero.
    EXPECT_TRUE(stamp.size() == 19 || stamp.size() == 26) << stamp;
    // The date takes ten characters, so index 10 is the separator. The two lengths allowed above
    // are 19 without a fraction and 26 with a point and six digits.
    EXPECT_EQ(stamp[10], 'T');
}

// A name that is not UTF-8 (a Latin-1 byte beside UTF-8) is written as the surrogate escape,
// so the next start resumes or lists the same bytes.
TEST_F(DownloadStoreTest, NamesThatAreNotUtf8KeepTheirBytesAcrossAStart) {
    // The byte ed is followed by a plain n, so it starts no valid UTF-8 sequence, while the later
    // c3 a9 is a valid one.
    const std::string name = "Mart\xednez caf\xC3\xA9.mp3";
    store.append_to_download_queue(sample_file_entry(name, "id_1"));
    store.add_to_download_history(name, 5, "Completed", "/dl/" + name);
    EXPECT_NE(read_file(queue_path()).find("\"Mart\\udcednez caf\\u00e9.mp3\""), std::string::npos);
    EXPECT_NE(read_file(history_path()).find("\"Mart\\udcednez caf\xC3\xA9.mp3\""),
              std::string::npos);

    // A second store on the same paths has nothing in memory, so what it returns must have come
    // from the files.
    DownloadStore again{queue_path(), history_path()};
    again.load_download_queue();
    again.load_download_history();
    ASSERT_EQ(again.download_queue().size(), 1u);
    EXPECT_EQ(again.download_queue()[0]["remote_path"], "/share/" + name);
    ASSERT_EQ(again.download_history().size(), 1u);
    EXPECT_EQ(again.download_history()[0]["download_path"], "/dl/" + name);
}

TEST_F(DownloadStoreTest, UnreadableQueueFilesGiveAnEmptyQueueAndOneError) {
    // The cases keep a pointer into this string, so it must live as long as they do.
    const std::string deep_queue =
        "[{\"file_id\": " + test::nested_lists(test::hostile_depth) + "}]";
    struct Case {
        const char* content;
        const char* error_part;
    };
    // The four contents fail in different ways: no JSON at all, valid JSON that is not a list, a
    // list left open, and one nested too deeply.
    const Case cases[] = {
        {"not json", "Error loading download queue: "},
        {"{\"file_id\": \"x\"}",
         "Error loading download queue: the queue file does not hold a list"},
        {"[{\"file_id\": \"x\"}", "Error loading download queue: "},
        {deep_queue.c_str(), "Error loading download queue: "},
    };
    for (const auto& c : cases) {
        box.write("downloads_queue.json", c.content);
        // The log grows from case to case, so only the text after this length belongs to the
        // present load.
        const auto before = log_text().size();
        store.load_download_queue();
        EXPECT_TRUE(store.download_queue().empty()) << c.content;
        const std::string logged = log_text().substr(before);
        EXPECT_NE(logged.find(std::string(" - ERROR - ") + c.error_part), std::string::npos)
            << logged;
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
        // Left as it is until the next save replaces it.
        EXPECT_EQ(read_file(queue_path()), c.content);
    }
    // A failed load leaves the store usable: the next append saves a list of one entry over the
    // unreadable file.
    store.append_to_download_queue(sample_file_entry("a.txt", "a.txt_1"));
    EXPECT_EQ(Json::parse(read_file(queue_path())).size(), 1u);
}

TEST_F(DownloadStoreTest, MissingFilesGiveEmptyListsAndCreateNothing) {
    store.load_download_queue();
    store.load_download_history();
    EXPECT_TRUE(store.download_queue().empty());
    EXPECT_TRUE(store.download_history().empty());
    EXPECT_FALSE(std::filesystem::exists(queue_path()));
    EXPECT_FALSE(std::filesystem::exists(history_path()));
    // A missing file is the normal state at a first start, so nothing is logged about it.
    EXPECT_EQ(log_text(), "");
}

TEST_F(DownloadStoreTest, QueueRoundTripKeepsUnknownMembersAndOrder) {
    // Neither the member "extra" nor the bare 7 is something the store writes itself, yet both
    // must come back byte for byte. Dropping list members that are not objects at load would lose
    // data at the next save.
    const std::string text =
        "[\n  {\n    \"file_id\": \"b_2\",\n    \"extra\": [\n      1\n    ],\n    \"type\": "
        "\"folder\"\n  },\n  7\n]";
    box.write("downloads_queue.json", text);
    store.load_download_queue();
    ASSERT_EQ(store.download_queue().size(), 2u);
    store.save_download_queue();
    EXPECT_EQ(read_file(queue_path()), text);
}

TEST_F(DownloadStoreTest, StatusChangesHitTheirOwnEntryWhenTwoShareAFileId) {
    // Two downloads of one name started in the same second share the entry's file_id.
    const DownloadId first = store.append_to_download_queue(sample_file_entry("a.txt", "a.txt_1"));
    const DownloadId second = store.append_to_download_queue(sample_file_entry("a.txt", "a.txt_1"));
    EXPECT_NE(first, second);
    // The change goes by the id returned from the append, not by file_id, which would match both
    // entries here and could change the wrong one.
    store.update_download_queue_status(second, "error", "");
    // An id that the store does not know changes nothing; the statuses checked below show that
    // neither entry became "completed".
    store.update_download_queue_status(DownloadId{999}, "completed", "x");
    const auto queue = store.download_queue();
    EXPECT_EQ(queue[0]["status"], "pending");
    EXPECT_EQ(queue[1]["status"], "error");
    EXPECT_FALSE(queue[1].contains("error"));  // an empty text is not recorded
}

TEST_F(DownloadStoreTest, EntriesAreFoundAndRemovedByTheirIdentity) {
    const DownloadId older = store.append_to_download_queue(sample_file_entry("x", "x_1"));
    // The folder has the same name and local path as the two files, so the lookup below finds it
    // too, once the newer file entry is gone.
    const DownloadId folder = store.append_to_download_queue(
        make_queue_entry({"x_2", "folder", "x", "/share/x", "/dl/x", "127.0.0.1", 40001, "t", 0}));
    const DownloadId newer = store.append_to_download_queue(sample_file_entry("x", "x_3"));
    // A history row of an earlier run belongs to the newest entry for its name and path.
    EXPECT_EQ(store.queue_entry_holding("x", "/dl/x"), newer);
    // The name alone is not enough: with another path the result is empty.
    EXPECT_FALSE(store.queue_entry_holding("x", "/elsewhere/x"));
    store.remove_queue_entry(newer);
    EXPECT_EQ(store.queue_entry_holding("x", "/dl/x"), folder);
    store.remove_queue_entry(folder);
    const auto queue = Json::parse(read_file(queue_path()));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]["file_id"], "x_1");
    // Removing the other entries does not disturb this id. It still leads to its entry, which has
    // meanwhile become the first in the list.
    EXPECT_EQ(store.queue_entry(older)->entry["file_id"], "x_1");
    EXPECT_FALSE(store.queue_entry(folder));

    // Loading gives every entry a new identity of its own.
    store.load_download_queue();
    const auto loaded = store.queue_entries();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded[0].id);
    // Ids belong to the list in memory and are not kept across a load, so one held from before no
    // longer names the entry.
    EXPECT_NE(loaded[0].id, older);
}

TEST_F(DownloadStoreTest, FolderEntryTimesChangeOnlyWhereAnEntryHasOne) {
    const DownloadId id = store.append_to_download_queue(
        make_queue_entry({"f_1", "folder", "f", "/share/f", "/dl/f", "127.0.0.1", 40001, "t", 0}));
    // The announced size and the times are recorded together, but the end of this test shows that
    // they can be dropped separately.
    store.set_announced(id, 3, Json{{"a", 1}, {"b", 2}});
    // Reading from the file at each call means that every replaced time must have been saved at
    // once.
    const auto times = [&] {
        return Json::parse(read_file(queue_path()))[0]["announced_modified_ns"];
    };
    struct Case {
        std::string path;
        std::optional<std::int64_t> told;
        Json after;
    };
    // The cases build on each other, so their order matters. The 5 set for a in the first is still
    // expected in the third, and the unrecorded c adds nothing in between.
    const Case cases[] = {
        {"a", 5, Json{{"a", 5}, {"b", 2}}},   // fetched again: the new version's time
        {"c", 7, Json{{"a", 5}, {"b", 2}}},   // never recorded: stays without
        {"b", std::nullopt, Json{{"a", 5}}},  // the peer no longer tells it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        store.replace_entry_time(id, c.path, c.told);
        EXPECT_EQ(times(), c.after);
    }
    // This takes away the times as a whole but leaves the announced size of 3.
    store.forget_entry_times(id);
    const Json saved = Json::parse(read_file(queue_path()))[0];
    EXPECT_FALSE(saved.contains("announced_modified_ns"));
    EXPECT_EQ(saved["announced_size"], 3);
}

TEST_F(DownloadStoreTest, HistoryReplacesSameNameAndPathAndKeepsOtherPaths) {
    store.add_to_download_history("a.txt", 1, "Failed", "/one/a.txt");
    store.add_to_download_history("a.txt", 2, "Completed", "/two/a.txt");
    // Name and path both match the first entry, so that one is replaced and the new one goes to
    // the front: sizes 3 and 2 remain, in this order. The entry under /two has the same name but
    // another path and stays.
    store.add_to_download_history("a.txt", 3, "Completed", "/one/a.txt");
    const auto history = Json::parse(read_file(history_path()));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["file_size"], 3);
    EXPECT_EQ(history[0]["download_path"], "/one/a.txt");
    EXPECT_EQ(history[1]["download_path"], "/two/a.txt");

    // Removal also needs both name and path to match, so the entry under /one is kept.
    store.remove_history_entries("a.txt", "/two/a.txt");
    EXPECT_EQ(Json::parse(read_file(history_path())).size(), 1u);
}

TEST_F(DownloadStoreTest, HistoryKeepsTheNewestThousand) {
    Json full = Json::array();
    // The list is filled exactly to the limit, with f0 as the newest and f999 as the oldest.
    for (int i = 0; i < 1000; ++i)
        full.push_back(make_history_entry(fmt::format("f{}", i), i, "Completed",
                                          fmt::format("/dl/f{}", i), Json::object(), "t"));
    box.write("download_history.json", full.dump(2));
    store.load_download_history();
    EXPECT_NE(log_text().find("INFO - Loaded 1000 download history entries"), std::string::npos);

    // The new entry takes index 0 and moves the others down by one. f999 would land at index 1000
    // and is dropped, so f998 ends up last, at index 999.
    store.add_to_download_history("new", 1, "Completed", "/dl/new",
                                  Json::object({{"host", "127.0.0.1"}, {"port", 5}}));
    const auto saved = Json::parse(read_file(history_path()));
    ASSERT_EQ(saved.size(), 1000u);
    EXPECT_EQ(saved[0]["file_name"], "new");
    EXPECT_EQ(saved[0]["peer_info"], Json::object({{"host", "127.0.0.1"}, {"port", 5}}));
    EXPECT_EQ(saved[999]["file_name"], "f998");
    // The list in memory is cut as well, not just the saved file.
    EXPECT_EQ(store.download_history().size(), 1000u);
}

TEST_F(DownloadStoreTest, HistoryEntryWithoutARequiredMemberEmptiesTheHistory) {
    for (const char* missing : {"file_name", "status", "download_path"}) {
        Json entry = make_history_entry("a", 1, "Completed", "/a", Json::object(), "t");
        entry.erase(missing);
        box.write("download_history.json", Json::array({entry}).dump());
        // Adding an entry makes the list in memory non-empty, so finding it empty later proves
        // that the load cleared it. It also saves the store's own list over the file, which is why
        // the broken entry is written again before the load.
        store.add_to_download_history("old", 1, "Completed", "/old");
        box.write("download_history.json", Json::array({entry}).dump());
        store.load_download_history();
        EXPECT_TRUE(store.download_history().empty()) << missing;
        // The log keeps the messages of earlier rounds, but each round looks for a different
        // member name, so an old line cannot satisfy a later check.
        EXPECT_NE(log_text().find(std::string("ERROR - Error loading download history: an entry "
                                              "has no ") +
                                  missing),
                  std::string::npos);
    }
}

TEST_F(DownloadStoreTest, HistoryNestedPastTheParsersLimitIsRefused) {
    box.write("download_history.json",
              "[{\"file_name\": \"a\", \"status\": \"Completed\", "
              "\"download_path\": \"/a\", \"peer\": " +
                  test::nested_lists(test::hostile_depth) + "}]");
    store.load_download_history();
    EXPECT_TRUE(store.download_history().empty());
    // The text before the nested lists is 74 bytes long and already opens two levels, the list and
    // the object. Another 62 brackets reach level 64 at byte 136, so the bracket at byte 137 is
    // the first one too deep. A change to the text above therefore moves this number.
    EXPECT_NE(log_text().find("ERROR - Error loading download history: [json.exception.parse_error."
                              "101] parse error at byte 137: syntax error while parsing value - "
                              "nesting deeper than 64 levels"),
              std::string::npos)
        << log_text();
}

TEST_F(DownloadStoreTest, SaveLeavesNoTemporaryFileBehind) {
    store.append_to_download_queue(sample_file_entry("a.txt", "a.txt_1"));
    store.add_to_download_history("a.txt", 1, "Completed", "/a");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(box.path()))
        names.push_back(e.path().filename().string());
    // A directory iterator gives its names in no fixed order, so they are sorted before the
    // comparison. The log is in the list because the fixture opens it in the same directory.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"download_history.json", "downloads_queue.json",
                                               "p2p_client.log"}));
}

}  // namespace
}  // namespace zandrel::downloads
