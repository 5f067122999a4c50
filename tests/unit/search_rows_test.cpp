/*
 * Checks how a search answer, a JSON object keyed by peer id, turns into display rows, and how
 * those rows are sorted, filtered and described. The functions are called directly on literal
 * input, so no hub or peer is needed and no test depends on another. In the build tests, item()
 * makes the file entries that go into an answer, build_search_rows() turns the answer into rows
 * plus counts and item errors, and names() flattens the rows. Comparing that flat list checks in
 * one step which rows came out and in what order.
 */
#include "search/search_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zandrel;
using namespace zandrel::search;
using wire::Json;

TEST(SearchIcons, ByExtensionAsTheTableSays) {
    struct Case {
        const char* name;
        const char* icon;
    };
    // Case is ignored ("report.PDF", "photo.JPeG") and only the last extension counts, so
    // "archive.tar.gz" gets the same icon as "a.7z". Leading dots do not start an extension:
    // ".profile" and "..jpg" fall back to the plain page, while ".hidden.py" still counts as .py.
    // The match is on the whole extension, which is why "index.htm" gets the plain page although
    // "index.html" has an icon of its own.
    const std::vector<Case> cases = {
        {"notes.txt", "\U0001F4C4"},   {"report.PDF", "\U0001F4C4"},
        {"README", "\U0001F4C4"},      {".profile", "\U0001F4C4"},
        {"..jpg", "\U0001F4C4"},       {"strange.xyz", "\U0001F4C4"},
        {"ends.", "\U0001F4C4"},       {"photo.JPeG", "\U0001F5BC\uFE0F"},
        {"x.svg", "\U0001F5BC\uFE0F"}, {"song.flac", "\U0001F3B5"},
        {"film.mkv", "\U0001F3AC"},    {"archive.tar.gz", "\U0001F5DC\uFE0F"},
        {"a.7z", "\U0001F5DC\uFE0F"},  {"setup.msi", "\u2699\uFE0F"},
        {"pkg.deb", "\u2699\uFE0F"},   {"main.py", "\U0001F40D"},
        {"app.js", "\U0001F4DC"},      {"index.html", "\U0001F310"},
        {"index.htm", "\U0001F4C4"},   {"site.css", "\U0001F3A8"},
        {"data.json", "\U0001F4CA"},   {"slides.pptx", "\U0001F4CA"},
        {".hidden.py", "\U0001F40D"},
    };
    for (const auto& c : cases) EXPECT_EQ(get_file_icon(c.name), c.icon) << c.name;
}

TEST(SearchRowTexts, NameTypeAndSize) {
    // Both separators and a drive prefix end the folder part whatever the platform, since a path
    // may come from a peer on another system. A path ending in a separator gives an empty name;
    // "Unknown" stands only for an empty path.
    EXPECT_EQ(display_name_of("/home/a/music/song.mp3"), "song.mp3");
    EXPECT_EQ(display_name_of("C:\\Users\\a\\doc.txt"), "doc.txt");
    EXPECT_EQ(display_name_of("C:doc.txt"), "doc.txt");
    EXPECT_EQ(display_name_of("mixed/dir\\file"), "file");
    EXPECT_EQ(display_name_of("/srv/share/"), "");
    EXPECT_EQ(display_name_of(""), "Unknown");

    EXPECT_EQ(display_type_of("folder"), "Folder");
    EXPECT_EQ(display_type_of("file"), "File");
    EXPECT_EQ(display_type_of(""), "File");
    // The first letter is raised and the rest lowered. This works on characters, not bytes: the
    // two-byte é in the next case becomes É and stays valid UTF-8.
    EXPECT_EQ(display_type_of("sYMLINK"), "Symlink");
    EXPECT_EQ(display_type_of("\xC3\xA9tat"), "\xC3\x89tat");  // état -> État

    // Zero and negative sizes give an empty text instead of "0 B". Units step by 1024, so 1536 /
    // 1024 = 1.5 KB.
    EXPECT_EQ(size_display_of(0), "");
    EXPECT_EQ(size_display_of(-5), "");
    EXPECT_EQ(size_display_of(1536), "1.5 KB");
}

namespace {

Json item(const std::string& path, Json size, const std::string& type,
          const std::string& relative_path) {
    return Json{{"path", path}, {"size", size}, {"relative_path", relative_path}, {"type", type}};
}

// Gives each row as "nickname:display name" in row order, so a wrong order fails just like a wrong
// row.
std::vector<std::string> names(const std::vector<SearchRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.peer_nickname + ":" + r.display_name);
    return out;
}

}  // namespace

TEST(SearchRowsBuild, MatchesOnNameOrPathAndFoldersOnRelativePath) {
    const Json results = {
        {"aaaa1111",
         {{"address", Json::array({"10.0.0.7", 41000})},
          {"nickname", "ann"},
          {"files",
           Json::array({
               item("/s/Photos/Beach.png", 2048, "file", "Photos/Beach.png"),  // name
               item("/s/beachday/x.txt", 10, "file", "beachday/x.txt"),        // path
               item("/s/other.txt", 10, "file", "beach/other.txt"),  // file: relative ignored
               item("/s/trip", 0, "folder", "BEACH/trip"),           // folder: relative path
               item("/s/unrelated.doc", 1, "file", "unrelated.doc"),
           })}}},
    };
    // The query matches in any case. "/s/trip" has "beach" in neither its name nor its path, so
    // its relative path alone brings it in; "/s/other.txt" has the word in the same place but is a
    // file and stays out.
    const auto build = build_search_rows(results, "BeAcH");
    EXPECT_EQ(names(build.rows),
              (std::vector<std::string>{"ann:Beach.png", "ann:x.txt", "ann:trip"}));
    EXPECT_EQ(build.file_count, 2u);
    EXPECT_EQ(build.folder_count, 1u);
    EXPECT_EQ(build.peer_count, 1u);
    // Counts all five listed items, matching or not, whereas the counts in the build cover just
    // the two files and one folder that became rows.
    EXPECT_EQ(count_expected_results(results), 5u);

    const SearchRow& png = build.rows[0];
    EXPECT_EQ(png.icon, "\U0001F5BC\uFE0F");
    EXPECT_EQ(png.display_type, "File");
    EXPECT_EQ(png.size_display, "2.0 KB");
    EXPECT_EQ(png.relative_path, "Photos/Beach.png");
    EXPECT_EQ(png.file_data.host, "10.0.0.7");
    EXPECT_EQ(png.file_data.port, 41000);
    EXPECT_EQ(png.file_data.nickname, "ann");
    EXPECT_EQ(png.file_data.path, "/s/Photos/Beach.png");
    EXPECT_EQ(png.file_data.size, 2048);

    const SearchRow& folder = build.rows[2];
    EXPECT_EQ(folder.icon, "\U0001F4C1");
    EXPECT_EQ(folder.display_type, "Folder");
    EXPECT_EQ(folder.size_display, "");
}

TEST(SearchRowsBuild, AnIpv6AddressBesideTheBaseOneIsKeptOnlyWhenUsable) {
    // An `address6` nobody can use leaves the peer where `address` says, never without a row.
    struct Case {
        const char* label;
        Json address6;  // null: absent
        std::string host6;
        int port6;
    };
    // An accepted address is kept in its canonical spelling, so "2001:DB8:0:0::5" comes out as
    // "2001:db8::5". The port has to be a JSON number from 1 to 65535: 0, 65536 and the text
    // "41001" each drop the whole pair, leaving host6 empty and port6 at 0.
    const std::vector<Case> cases = {
        {"absent", nullptr, "", 0},
        {"global", Json::array({"2001:db8::5", 41001}), "2001:db8::5", 41001},
        {"written long", Json::array({"2001:DB8:0:0::5", 41001}), "2001:db8::5", 41001},
        {"loopback", Json::array({"::1", 41001}), "", 0},
        {"link-local", Json::array({"fe80::5", 41001}), "", 0},
        {"IPv4", Json::array({"10.0.0.7", 41001}), "", 0},
        {"a name", Json::array({"peer.example", 41001}), "", 0},
        {"port 0", Json::array({"2001:db8::5", 0}), "", 0},
        {"port too high", Json::array({"2001:db8::5", 65536}), "", 0},
        {"port as text", Json::array({"2001:db8::5", "41001"}), "", 0},
        {"no port", Json::array({"2001:db8::5"}), "", 0},
        {"a text", "2001:db8::5", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Json peer = {{"address", Json::array({"10.0.0.7", 41000})},
                     {"nickname", "ann"},
                     {"files", Json::array({item("/s/a.txt", 1, "file", "a.txt")})}};
        // Null means that the key is left out of the peer altogether, not that it is sent with a
        // null value.
        if (!c.address6.is_null()) peer["address6"] = c.address6;
        const auto build = build_search_rows(Json{{"aaaa1111", peer}}, "a");
        // Has to be an ASSERT, because rows[0] is read next and does not exist if the peer lost
        // its row.
        ASSERT_EQ(build.rows.size(), 1u);
        const SearchResult& r = build.rows[0].file_data;
        EXPECT_EQ(r.host, "10.0.0.7");
        EXPECT_EQ(r.port, 41000);
        EXPECT_EQ(r.host6, c.host6);
        EXPECT_EQ(r.port6, c.port6);
    }
}

TEST(SearchRowsBuild, DefaultsForMissingFields) {
    const Json results = {
        {"1a2b3c4d", {{"files", Json::array({Json{{"path", "/x/query.bin"}}})}}},
        {"ffff0000", {{"files", Json::object({{"a", 1}})}}},  // counted, yields nothing
        {"eeee0000", {{"files", "not a list"}}},
    };
    const auto build = build_search_rows(results, "query");
    ASSERT_EQ(build.rows.size(), 1u);
    const auto& r = build.rows[0];
    EXPECT_EQ(r.peer_nickname, "User_1a2b3c");
    EXPECT_EQ(r.file_data.host, "unknown");
    EXPECT_EQ(r.file_data.port, 0);
    EXPECT_EQ(r.file_data.type, "file");
    EXPECT_EQ(r.file_data.size, 0);
    EXPECT_EQ(r.relative_path, "");
    // One item in the array plus one member of the object make 2; the text adds nothing. The peer
    // count below is still 3, as peers that yield no row are counted too.
    EXPECT_EQ(count_expected_results(results), 2u);
    EXPECT_EQ(build.peer_count, 3u);
}

TEST(SearchRowsBuild, BadItemsAreLoggedAndSkippedOthersGoOn) {
    const Json results = {
        {"aaaa1111",
         {{"nickname", "p"},
          {"files", Json::array({
                        Json{{"path", "/a/q1"}, {"size", "big"}},
                        42,
                        "/plain/q2.txt",  // a bare text is the path of a file
                        Json{{"path", "/a/q3"}, {"size", 7}},
                    })}}},
    };
    const auto build = build_search_rows(results, "q");
    EXPECT_EQ(names(build.rows), (std::vector<std::string>{"p:q2.txt", "p:q3"}));
    // The errors are for the size given as text and for the bare 42. Each one costs only its own
    // item: q2.txt and q3 from the same peer still become rows.
    ASSERT_EQ(build.item_errors.size(), 2u);
    EXPECT_EQ(build.item_errors[0],
              R"(Error processing file {"path": "/a/q1", "size": "big"}: 'size' is not a number)");
    // A bare text carries no relative path, so its file name is used.
    EXPECT_EQ(build.rows[0].file_data.relative_path, "q2.txt");
    EXPECT_EQ(build.rows[0].size_display, "");
}

TEST(SearchRowsBuild, UnusableAnswerShapesFailAsAWhole) {
    // Unlike a bad item, these throw and give no rows at all: an array at the top, a peer that is
    // no object, an address without a port, and a port given as text. The last two peers list no
    // files, so a bad address fails even where no row would need it.
    const std::vector<Json> bad = {
        Json::array({1}),
        Json{{"aaaa1111", "not an entry"}},
        Json{{"aaaa1111", {{"address", Json::array({"h"})}}}},
        Json{{"aaaa1111", {{"address", Json::array({"h", "80"})}}}},
    };
    for (const auto& results : bad) EXPECT_ANY_THROW(build_search_rows(results, "x")) << results;
}

TEST(SearchRowsSort, FoldersFirstThenNicknameByCodeThenNameWithoutCase) {
    auto row = [](const std::string& nick, const std::string& name, const std::string& type) {
        SearchRow r;
        r.peer_nickname = nick;
        r.display_name = name;
        r.file_data.type = type;
        return r;
    };
    std::vector<SearchRow> rows = {
        row("bob", "b.txt", "file"),      row("Bob", "z.txt", "file"),
        row("bob", "A.txt", "file"),      row("ann", "dir", "folder"),
        row("Zed", "C.txt", "file"),      row("bob", "a.TXT", "file"),  // equal key: kept after
        row("\xC3\xA9mile", "e", "file"), row("Bob", "Beta", "folder"),
    };
    sort_search_rows(rows);
    // Nicknames compare by code, so "Zed" comes before "bob" ('Z' is 0x5A, 'b' is 0x62). Names
    // compare without case, which makes "A.txt" and "a.TXT" equal; they must keep their input
    // order, so the sort has to be stable.
    EXPECT_EQ(names(rows), (std::vector<std::string>{
                               "Bob:Beta", "ann:dir",  // folders, "B" before "a"
                               "Bob:z.txt", "Zed:C.txt", "bob:A.txt", "bob:a.TXT", "bob:b.txt",
                               "\xC3\xA9mile:e",  // U+00E9 after every ASCII letter
                           }));
}

TEST(SearchFilter, AnyColumnContainsTheLowerCasedText) {
    const QStringList columns = {QStringLiteral("Song.MP3"), QStringLiteral("File"),
                                 QStringLiteral("3.5 MB"), QStringLiteral("Ann"),
                                 QStringLiteral("music/Song.MP3")};
    struct Case {
        QString filter;
        bool shown;
    };
    // Case is ignored on both sides: "ANN" finds "Ann" and "3.5 m" finds "3.5 MB". An empty filter
    // shows every row. Blanks in the filter count, so " song" fails although "song" alone would
    // match.
    const std::vector<Case> cases = {
        {QString(), true},
        {QStringLiteral("mp3"), true},
        {QStringLiteral("ANN"), true},
        {QStringLiteral("3.5 m"), true},
        {QStringLiteral("music/"), true},
        {QStringLiteral(" song"), false},  // not trimmed
        {QStringLiteral("folder"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(row_shown_by_filter(columns, c.filter), c.shown) << c.filter.toStdString();
}

TEST(SearchProperties, SixLines) {
    SearchResult r;
    r.path = "/srv/share/sub/a.txt";
    r.type = "file";
    r.size = 0;
    r.relative_path = "sub/a.txt";
    r.nickname = "ann";
    r.host = "127.0.0.1";
    r.port = 45000;
    // The name is cut from the full path, but the Path line shows the relative one. The type stays
    // as received, not capitalised as in a row, and size 0 reads "0 B" where size_display_of()
    // gives an empty text.
    EXPECT_EQ(properties_text(r),
              "Name: a.txt\nType: file\nSize: 0 B\nPath: sub/a.txt\nPeer: ann\n"
              "Host: 127.0.0.1:45000");
}
