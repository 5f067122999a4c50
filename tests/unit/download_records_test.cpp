// What a history entry shows in the Downloads view, and the timestamps downloads write.
#include "downloads/download_records.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "downloads/download_time.h"

namespace zandrel::downloads {
namespace {

// Each stored text goes first through reformat_iso_timestamp and then through history_row, which
// must agree with it: a reformatted time where there is one, otherwise the stored text unchanged.
// Fractions and offsets are cut off, not converted, so 21:07:05+01:00 shows as 21:07:05. A missing
// time or missing seconds are filled with zeros.
TEST(DownloadTime, IsoTimestampsAreReformattedAndOtherTextsKept) {
    struct Case {
        const char* stored;
        const char* shown;  // nullptr: the stored text is shown as it is
    };
    // The two 29 February entries differ by year alone: 2024 is a leap year and 2026 is not, so
    // the second is refused. A point with no digits after it is refused as well, though the same
    // time without the point is accepted.
    const Case cases[] = {
        {"2026-12-20T21:07:05.123456", "2026-12-20 21:07:05"},
        {"2026-12-20T21:07:05", "2026-12-20 21:07:05"},
        {"2026-12-20 21:07", "2026-12-20 21:07:00"},
        {"2026-12-20", "2026-12-20 00:00:00"},
        {"2026-12-20T21:07:05+01:00", "2026-12-20 21:07:05"},
        {"2026-12-20T21:07:05Z", "2026-12-20 21:07:05"},
        {"2024-02-29T00:00:00", "2024-02-29 00:00:00"},
        {"2026-02-29T00:00:00", nullptr},
        {"2026-13-01T00:00:00", nullptr},
        {"2026-12-20T25:00:00", nullptr},
        {"yesterday", nullptr},
        {"2026-12-20T21:07:05.", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto shown = reformat_iso_timestamp(c.stored);
        if (c.shown) {
            // ASSERT stops the test here, because the next line dereferences the optional and must
            // not do so when it is empty.
            ASSERT_TRUE(shown) << c.stored;
            EXPECT_EQ(*shown, c.shown);
        } else {
            EXPECT_FALSE(shown) << c.stored;
        }
        const Json entry = {{"file_name", "a"},
                            {"status", "Completed"},
                            {"timestamp", c.stored},
                            {"download_path", "/a"}};
        EXPECT_EQ(history_row(entry).time, c.shown ? c.shown : c.stored);
    }
}

TEST(DownloadTime, IsoTimestampLeavesOutAZeroFraction) {
    const auto whole = Clock::time_point(std::chrono::seconds(1766264825));
    // Local time depends on the machine's zone, so lengths and suffixes are compared here, not a
    // full text. Date, T and time to the second take 10 + 1 + 8 = 19 characters; 42 microseconds
    // then add a fraction padded to six digits.
    EXPECT_EQ(iso_timestamp(whole).size(), 19u);
    EXPECT_EQ(iso_timestamp(whole + std::chrono::microseconds(42)).substr(19), ".000042");
    // Index 10 is the T between date and time, the one character in which the two local forms
    // differ.
    EXPECT_EQ(local_timestamp(whole), iso_timestamp(whole).replace(10, 1, " "));
    EXPECT_EQ(epoch_seconds(whole), 1766264825);
}

TEST(DownloadRecords, HistoryRowTakesTheFiveColumns) {
    const Json entry = Json::parse(
        R"({"file_name": "a.txt", "file_size": 3, "status": "Failed", "download_path": "/d/a.txt",
            "timestamp": "2026-12-20T21:07:05.5", "peer_info": {"host": "h", "port": 1}})");
    const DownloadRow row = history_row(entry);
    EXPECT_EQ(row.file, "a.txt");
    EXPECT_EQ(row.status, "Failed");
    EXPECT_EQ(row.peer, "");  // only an explicit `peer` member fills it
    EXPECT_EQ(row.time, "2026-12-20 21:07:05");
    EXPECT_EQ(row.path, "/d/a.txt");
    // The last two entries lack most members and still give a row; an absent timestamp becomes an
    // empty time.
    EXPECT_EQ(history_row(Json::parse(R"({"peer": "bob"})")).peer, "bob");
    EXPECT_EQ(history_row(Json::parse(R"({"file_name": "x"})")).time, "");
}

TEST(DownloadRecords, TransferRequestNeedsEveryMemberOfItsKind) {
    const Json folder =
        make_queue_entry({"f_1", "folder", "f", "/share/f", "/dl/f", "h", 40000, "t", 0});
    std::string missing;
    auto request = transfer_request_of(folder, &missing);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->folder);
    EXPECT_EQ(request->name, "f");
    EXPECT_EQ(entry_name(folder), "f");
    // Every round erases one member from a fresh copy, so the name reported in missing can come
    // from that member alone. A copy carried over between rounds would lack several.
    for (const char* key :
         {"peer_host", "peer_port", "remote_path", "local_path", "folder_name", "file_id"}) {
        Json broken = folder;
        broken.erase(key);
        EXPECT_FALSE(transfer_request_of(broken, &missing));
        EXPECT_EQ(missing, key);
    }
    // A member of the wrong type is reported like an absent one: the text "40000" is not converted
    // to a port.
    Json wrong_port = folder;
    wrong_port["peer_port"] = "40000";
    EXPECT_FALSE(transfer_request_of(wrong_port, &missing));
    EXPECT_EQ(missing, "peer_port");
}

TEST(DownloadRecords, AnIpv6AddressTravelsFromTheEntryIntoTheTransfer) {
    // The last three values are the nickname, the IPv6 address and its port. The comparison below
    // is on the whole dumped text, so it fixes the order of the members as well as their values.
    const Json entry = make_queue_entry({"a_1", "file", "a.txt", "/s/a.txt", "/dl/a.txt",
                                         "10.0.0.7", 41000, "t", 1, "ann", "2001:db8::5", 41001});
    // After the members a reader of the base format knows, and after our peer_nickname.
    EXPECT_EQ(wire::dumps(entry),
              R"({"file_id": "a_1", "type": "file", "file_name": "a.txt", "remote_path": )"
              R"("/s/a.txt", "local_path": "/dl/a.txt", "peer_host": "10.0.0.7", "peer_port": )"
              R"(41000, "status": "pending", "timestamp": "t", "size": 1, "peer_nickname": )"
              R"("ann", "peer_address6": ["2001:db8::5", 41001]})");
    // The second argument may be null when the caller does not need the name of a missing member.
    const auto request = transfer_request_of(entry, nullptr);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->peer().host, "10.0.0.7");
    EXPECT_EQ(request->peer().host6, "2001:db8::5");
    EXPECT_EQ(request->peer().port6, 41001);

    // An entry of the base format, or one whose member is of no use, dials IPv4 alone.
    for (const char* member : {"", R"("::1", 41001)", R"("peer.example", 41001)",
                               R"("2001:db8::5", 0)", R"("2001:db8::5")"}) {
        SCOPED_TRACE(member);
        Json other = make_queue_entry(
            {"a_1", "file", "a.txt", "/s/a.txt", "/dl/a.txt", "10.0.0.7", 41000, "t", 1});
        // The brackets are added here, so the text "2001:db8::5", 0 becomes a two-member list with
        // port zero. The loopback address, a host name, a zero port and a list without a port are
        // each ignored, and the request itself still succeeds with its IPv4 host.
        if (*member) other["peer_address6"] = Json::parse(fmt::format("[{}]", member));
        const auto plain = transfer_request_of(other, nullptr);
        ASSERT_TRUE(plain);
        EXPECT_FALSE(plain->peer().has_ipv6());
        EXPECT_EQ(plain->peer().host, "10.0.0.7");
    }
}

TEST(DownloadRecords, RecordedModificationTimesAreReadOnlyWhereTheyAreWholeNumbers) {
    // The first entry is as a client from before writes it: the download goes on as then.
    struct Case {
        const char* member;  // `announced_modified_ns` as JSON; empty: absent
        std::optional<std::int64_t> file;
        std::map<std::string, std::int64_t> folder;
    };
    // One member serves both kinds of entry: a whole number is a file's time, an object maps a
    // folder's paths to times. 9223372036854775808 is one more than a signed 64-bit integer holds,
    // so it is dropped, not wrapped. In the object the text, the fraction and the oversized number
    // fall out one by one, leaving a and e.
    const Case cases[] = {
        {"", std::nullopt, {}},
        {"1700000000123456789", 1'700'000'000'123'456'789, {}},
        {"-5", -5, {}},
        {"\"17\"", std::nullopt, {}},
        {"9223372036854775808", std::nullopt, {}},
        {R"({"a": 1, "b": "2", "c": 1.5, "d": 18446744073709551615, "e": -1})",
         std::nullopt,
         {{"a", 1}, {"e", -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        Json entry = make_queue_entry({"a_1", "file", "a", "/share/a", "/dl/a", "h", 1, "t", 0});
        // An empty text means the member stays absent; it cannot be parsed, since it is not valid
        // JSON.
        if (*c.member) entry["announced_modified_ns"] = Json::parse(c.member);
        EXPECT_EQ(announced_modified_ns(entry), c.file);
        EXPECT_EQ(announced_entry_times(entry), c.folder);
    }
}

TEST(DownloadRecords, FolderTimesRecordStaysWithinItsBound) {
    // A manifest far larger than the record may be: the queue file is rewritten at every change.
    FolderManifest manifest;
    // Paths are 4 + 1000 characters long and the odd entries have a time, so 2000 of the 4000
    // could be recorded, about 2 MB of text.
    for (int i = 0; i < 4000; ++i)
        manifest.files.push_back({fmt::format("{:04}{}", i, std::string(1000, 'x')), 1, "/p",
                                  i % 2 ? std::optional<std::int64_t>(i) : std::nullopt});
    const Json record = entry_times_record(manifest);
    ASSERT_TRUE(record.is_object());
    EXPECT_LE(wire::dumps(record).size(), max_entry_times_bytes);
    // The two limits show that the record was cut short of the 2000 timed entries, yet still holds
    // more than 900 of them.
    EXPECT_GT(record.size(), 900u);
    EXPECT_LT(record.size(), 2000u);
    // The first entries that told a time, in manifest order.
    int expected = 1;
    for (const auto& [path, time] : record.items()) {
        EXPECT_EQ(path, manifest.files[static_cast<std::size_t>(expected)].relative_path);
        EXPECT_EQ(time, expected);
        expected += 2;
    }
    // Without a single known time the result is null, not an empty object.
    EXPECT_TRUE(entry_times_record(FolderManifest{{{"a", 1, "/p", std::nullopt}}, 1}).is_null());
}

}  // namespace
}  // namespace zandrel::downloads
