/*
 * Turns a parsed search answer into display rows and holds the text helpers they share.
 * build_search_rows reads a peer's entry into a PeerEntry, passes it with the peer's items to
 * row_for_item and collects the rows that match; sort_search_rows orders them in a separate call.
 * The readers of JSON members throw std::runtime_error on a wrong type: for a peer entry that ends
 * the whole build, for an item it becomes one error line. Apart from the constant icon table
 * nothing is kept between calls.
 */
#include "search/search_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/format_file_size.h"
#include "base/visible_text.h"
#include "net/global_ipv6.h"

namespace zandrel::search {

namespace {

const char* const folder_icon = "\U0001F4C1";
const char* const document_icon = "\U0001F4C4";

// Extensions are written in lower case with their dot, because get_file_icon compares them with a
// lowered extension that includes it; ".PDF" here would never match. The views point at string
// literals, which outlive the table.
struct IconGroup {
    const char* icon;
    std::vector<std::string_view> extensions;
};

const std::vector<IconGroup>& icon_table() {
    static const std::vector<IconGroup> table = {
        {document_icon, {".txt", ".doc", ".docx", ".pdf", ".rtf"}},
        {"\U0001F5BC\uFE0F", {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".svg"}},
        {"\U0001F3B5", {".mp3", ".wav", ".flac", ".aac", ".ogg"}},
        {"\U0001F3AC", {".mp4", ".avi", ".mkv", ".mov", ".wmv", ".flv"}},
        {"\U0001F5DC\uFE0F", {".zip", ".rar", ".7z", ".tar", ".gz"}},
        {"\u2699\uFE0F", {".exe", ".msi", ".app", ".deb", ".rpm"}},
        {"\U0001F40D", {".py"}},
        {"\U0001F4DC", {".js"}},
        {"\U0001F310", {".html"}},
        {"\U0001F3A8", {".css"}},
        {"\U0001F4CA", {".json", ".xlsx", ".xls", ".csv", ".ppt", ".pptx"}},
    };
    return table;
}

QString to_q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The extension from the last dot; leading dots of the name do not start one (".profile").
std::string_view extension_of(std::string_view name) {
    // "a.tar.gz" gives ".gz" and "..a.txt" gives ".txt". For ".profile" the last dot is at 0 and
    // the first other character at 1, so there is no extension.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    const auto first_other = name.find_first_not_of('.');
    if (first_other == std::string_view::npos || first_other >= dot) return {};
    return name.substr(dot);
}

// The fallback stands in for a missing member only; a member that is present with another type,
// null included, throws.
std::string text_member(const wire::Json& object, const char* key, std::string fallback) {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_string()) throw std::runtime_error(fmt::format("'{}' is not a text", key));
    return it->get<std::string>();
}

std::int64_t size_member(const wire::Json& object) {
    const auto it = object.find("size");
    if (it == object.end()) return 0;
    // Tested before the signed case so that a value above the int64 maximum is clamped instead of
    // wrapping to a negative one: 2^63 becomes 2^63 - 1.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // The bounds lie just inside the int64 range (about 9.22e18), since converting a double
        // outside it is undefined. NaN fails both comparisons and reaches the throw; 1536.9 is cut
        // to 1536.
        if (v >= -9.2e18 && v <= 9.2e18) return static_cast<std::int64_t>(v);
    }
    throw std::runtime_error("'size' is not a number");
}

// What the items of one peer have in common, read once and copied into each matching record. The
// host "unknown" and port 0 remain when the entry has no `address`.
struct PeerEntry {
    std::string peer_id;
    std::string host = "unknown";
    int port = 0;
    std::string nickname;
    std::string host6;  // from our hub's `address6`, when usable
    int port6 = 0;
};

// The first n characters (code points) of a UTF-8 text.
std::string first_characters(const std::string& text, std::size_t n) {
    // i passes one lead byte and then its continuation bytes (10xxxxxx), so the cut never splits a
    // well-formed character. For "añb" and n = 2, i goes 0, 1, 3 and the result is "añ"; a shorter
    // text comes back whole.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < n; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0u) == 0x80u) ++i;
    }
    return text.substr(0, i);
}

PeerEntry read_peer_entry(const std::string& key, const wire::Json& entry) {
    if (!entry.is_object())
        throw std::runtime_error(fmt::format("peer entry '{}' is not an object", key));
    PeerEntry peer;
    peer.peer_id = key;
    if (const auto it = entry.find("address"); it != entry.end()) {
        const auto& a = *it;
        // The checks run left to right: array and size come before the indexing, and the range is
        // tested on 64 bits before the port is narrowed to int. Port 0 is accepted here.
        if (!a.is_array() || a.size() != 2 || !a[0].is_string() || !a[1].is_number_integer() ||
            a[1].get<std::int64_t>() < 0 || a[1].get<std::int64_t>() > 65535)
            throw std::runtime_error(fmt::format("peer entry '{}' has an unusable address", key));
        peer.host = a[0].get<std::string>();
        peer.port = a[1].get<int>();
    }
    // Without a nickname, the key "a1b2c3d4" gives "User_a1b2c3". A nickname that is present but
    // empty stays empty.
    peer.nickname = text_member(entry, "nickname", "User_" + first_characters(key, 6));
    // An extension beside `address`: one that is no global IPv6 address and port is left
    // out, and the peer is dialled where the base protocol says.
    if (const auto it = entry.find("address6"); it != entry.end()) {
        const auto& a = *it;
        // Port 0 is refused here, unlike in `address`. host6 and port6 are set together or not at
        // all.
        if (a.is_array() && a.size() == 2 && a[0].is_string() && a[1].is_number_integer() &&
            a[1].get<std::int64_t>() > 0 && a[1].get<std::int64_t>() <= 65535)
            if (const auto host6 = net::global_ipv6(a[0].get<std::string>())) {
                peer.host6 = *host6;
                peer.port6 = a[1].get<int>();
            }
    }
    return peer;
}

// Both texts must already be lowered by the caller. An empty needle is found at position 0, so an
// empty query matches every readable item.
bool contains(const std::string& haystack_lower, const std::string& needle_lower) {
    return haystack_lower.find(needle_lower) != std::string::npos;
}

// One item of a peer's `files`; nothing when it does not match. Throws for an unreadable item.
std::optional<SearchRow> row_for_item(const wire::Json& item, const PeerEntry& peer,
                                      const std::string& query_lower) {
    SearchResult record;
    if (item.is_string()) {
        // A bare text names a file by its path.
        record.path = item.get<std::string>();
        record.type = "file";
        record.relative_path = last_path_component(record.path);
    } else if (item.is_object()) {
        // Only `size` and the text members are checked for type; any of them may be missing. An
        // item without a path is still listed if it matches, under the name "Unknown".
        record.path = text_member(item, "path", "");
        record.size = size_member(item);
        record.type = text_member(item, "type", "file");
        record.relative_path = text_member(item, "relative_path", "");
    } else {
        throw std::runtime_error("item is neither an object nor a text");
    }

    std::string display_name = display_name_of(record.path);
    const bool folder = record.type == "folder";
    // The name tested is the one the row will show. The relative path counts for folders only, so
    // a file is not found merely because its relative path contains the query.
    const bool matches = contains(lower_text(display_name), query_lower) ||
                         contains(lower_text(record.path), query_lower) ||
                         (folder && contains(lower_text(record.relative_path), query_lower));
    if (!matches) return std::nullopt;

    record.host = peer.host;
    record.port = peer.port;
    record.nickname = peer.nickname;
    record.host6 = peer.host6;
    record.port6 = peer.port6;

    // The row shows a name that is not UTF-8 with U+FFFD; the record keeps its bytes, which a
    // download sends back to the peer.
    SearchRow row;
    // A folder never goes through the extension lookup: one named "photos.zip" keeps the folder
    // icon.
    row.icon = folder ? folder_icon : get_file_icon(display_name);
    row.display_type = display_type_of(record.type);
    row.size_display = size_display_of(record.size);
    row.peer_nickname = readable(record.nickname);
    row.relative_path = readable(record.relative_path);
    row.display_name = readable(display_name);
    row.peer_id = peer.peer_id;
    // The record is moved last, because the display texts above are read from it.
    row.file_data = std::move(record);
    return row;
}

}  // namespace

std::string get_file_icon(std::string_view filename) {
    // Lowering first makes "Photo.JPG" look up ".jpg".
    const std::string extension = lower_text(extension_of(filename));
    if (extension.empty()) return document_icon;
    for (const auto& group : icon_table())
        for (auto e : group.extensions)
            if (e == extension) return group.icon;
    return document_icon;
}

std::string display_name_of(std::string_view path) {
    return path.empty() ? std::string("Unknown") : last_path_component(path);
}

std::string display_type_of(std::string_view type) {
    if (type == "folder") return "Folder";
    if (type.empty()) return "File";
    const QString t = to_q(type);
    // A first letter outside the basic plane takes two UTF-16 units, and upper-casing half of a
    // surrogate pair would leave it unchanged. An ordinary "FOLDER" has head 1 and becomes
    // "Folder".
    const qsizetype head = t.at(0).isHighSurrogate() && t.size() > 1 ? 2 : 1;
    return (t.left(head).toUpper() + t.mid(head).toLower()).toStdString();
}

std::string size_display_of(std::int64_t size) {
    return size > 0 ? format_file_size(static_cast<double>(size)) : std::string();
}

// Lowered as QString because a byte-wise pass would miss letters beyond ASCII. Bytes that are not
// UTF-8 come back as U+FFFD, so the result is for comparing, not for sending to a peer.
std::string lower_text(std::string_view text) { return to_q(text).toLower().toStdString(); }

// Never rejects a malformed answer: parts of the wrong shape add nothing, where build_search_rows
// would throw. An object under `files` is counted here although the build skips it, so the count
// can exceed the items walked.
std::size_t count_expected_results(const wire::Json& results) {
    std::size_t total = 0;
    if (!results.is_object()) return total;
    for (const auto& [key, entry] : results.items()) {
        if (!entry.is_object()) continue;
        const auto files = entry.find("files");
        if (files != entry.end() && (files->is_array() || files->is_object()))
            total += files->size();
    }
    return total;
}

SearchRowsBuild build_search_rows(const wire::Json& results, std::string_view query,
                                  const std::function<bool()>& cancelled) {
    if (!results.is_object()) throw std::runtime_error("'results' is not an object");
    SearchRowsBuild build;
    build.peer_count = results.size();
    const std::string query_lower = lower_text(query);
    for (const auto& [key, entry] : results.items()) {
        // Outside the try below, so an unusable entry ends the build, even when that peer has no
        // files to list.
        const PeerEntry peer = read_peer_entry(key, entry);
        const auto files = entry.find("files");
        if (files == entry.end() || !files->is_array()) continue;
        for (const auto& item : *files) {
            // The rows so far are returned as they are, while peer_count already covers the whole
            // answer; the result carries no mark of being partial, so the caller must ask its own
            // flag.
            if (cancelled && cancelled()) return build;
            try {
                if (auto row = row_for_item(item, peer, query_lower)) {
                    // Counted before the move, which would leave the type unreadable for the test.
                    ++(row->file_data.type == "folder" ? build.folder_count : build.file_count);
                    build.rows.push_back(std::move(*row));
                }
            } catch (const std::exception& e) {
                build.item_errors.push_back(
                    fmt::format("Error processing file {}: {}", wire::dumps(item), e.what()));
            }
        }
    }
    return build;
}

void sort_search_rows(std::vector<SearchRow>& rows) {
    // Sort keys are computed once per row, sparing a Unicode lower-casing in each comparison. The
    // nickname is a pointer into rows, which therefore must not change until the order is settled.
    struct Key {
        bool file;
        const std::string* nickname;
        std::string name_lower;
    };
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (const auto& r : rows)
        keys.push_back(
            {r.file_data.type != "folder", &r.peer_nickname, lower_text(r.display_name)});
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // std::string compares bytes as unsigned, which for UTF-8 is the order of code points.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Key& x = keys[a];
        const Key& y = keys[b];
        // When exactly one of the two is a file, x goes first if y is the file, which puts folders
        // on top.
        if (x.file != y.file) return y.file;
        // Nicknames keep their letter case: "Zoe" comes before "adam", as 'Z' is 0x5A and 'a'
        // 0x61.
        if (const int c = x.nickname->compare(*y.nickname); c != 0) return c < 0;
        return x.name_lower < y.name_lower;
    });
    std::vector<SearchRow> sorted;
    sorted.reserve(rows.size());
    // order holds each index once, so no row is moved from twice. The nickname pointers in keys
    // are not to be read from here on.
    for (auto i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

// Columns are tested one at a time, so a filter text cannot match across the end of one column and
// the start of the next.
bool row_shown_by_filter(const QStringList& column_texts, const QString& filter_text) {
    if (filter_text.isEmpty()) return true;
    const QString wanted = filter_text.toLower();
    return std::any_of(column_texts.begin(), column_texts.end(),
                       [&](const QString& text) { return text.toLower().contains(wanted); });
}

std::string properties_text(const SearchResult& record) {
    // Each text is the peer's: a line break in one would start a line of its own making.
    const auto shown = [](const std::string& text) { return visible_text(readable(text)); };
    // The size is formatted directly, so unlike in size_display_of a size of 0 also gets a text.
    return fmt::format("Name: {}\nType: {}\nSize: {}\nPath: {}\nPeer: {}\nHost: {}:{}",
                       shown(last_path_component(record.path)), shown(record.type),
                       format_file_size(static_cast<double>(record.size)),
                       shown(record.relative_path), shown(record.nickname), shown(record.host),
                       record.port);
}

}  // namespace zandrel::search
