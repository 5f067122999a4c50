#pragma once
// How a search answer becomes rows of the results view: matching, the texts of each row, its
// icon, the order of the rows, the filter and the Properties text. Pure functions, so that
// they run on the worker thread that builds the rows and in tests alike.
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/remote_path.h"
#include "shares/shared_item.h"
#include "wire/message.h"

namespace zandrel::search {

// The display record built for one matching item; not kept after its row is inserted.
struct SearchRow {
    SearchResult file_data;
    std::string icon;
    std::string display_name;
    std::string display_type;
    std::string size_display;
    std::string peer_nickname;
    std::string relative_path;
    std::string peer_id;  // the key of the peer's entry in the answer
};

struct SearchRowsBuild {
    std::vector<SearchRow> rows;  // matching items in reply order (not yet sorted)
    std::size_t peer_count = 0;
    std::size_t file_count = 0;
    std::size_t folder_count = 0;
    // One "Error processing file {file_info}: {error}" line per item that could not be read.
    std::vector<std::string> item_errors;
};

// The icon of a file by its extension; "📄" for any other and for none.
std::string get_file_icon(std::string_view filename);

// "Unknown" for an empty path, else its last component.
std::string display_name_of(std::string_view path);
// "Folder", or the type with its first letter upper-cased and the rest lower-cased, or "File".
std::string display_type_of(std::string_view type);
// format_file_size of a positive size, else an empty text.
std::string size_display_of(std::int64_t size);

// Full Unicode lower case, as the match test, the sort and the filter compare.
std::string lower_text(std::string_view text);

// The "Processing {n} results..." count: members of every peer's `files` when it is an array
// or an object, matching or not.
std::size_t count_expected_results(const wire::Json& results);

// Walks the peers in reply order and their `files` in order, keeping the items that match the
// query. Throws for an answer whose shape is unusable as a whole (results or a peer entry not
// an object, an unreadable address); one bad item only adds a line to item_errors.
// `cancelled` is asked between items, so an outdated build stops early.
SearchRowsBuild build_search_rows(const wire::Json& results, std::string_view query,
                                  const std::function<bool()>& cancelled = {});

// Stable: folders first, then peer nickname by character code, then name without letter case.
void sort_search_rows(std::vector<SearchRow>& rows);

// The filter over a row's five column texts (name, type, size, peer, path): an empty filter
// shows every row, else a row shows when one column, lower-cased, contains the lower-cased
// filter text. The filter is not trimmed.
bool row_shown_by_filter(const QStringList& column_texts, const QString& filter_text);

// The six lines of the Properties window.
std::string properties_text(const SearchResult& record);

}  // namespace zandrel::search
