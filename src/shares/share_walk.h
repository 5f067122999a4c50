#pragma once
// The peer-side search over the shared folders: every subfolder and file beneath them whose
// name contains the query (both lower-cased with full Unicode case mapping), folders first,
// each group ordered by relative path in lower case, at most 500 records.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "shares/shared_folders.h"
#include "shares/shared_item.h"
#include "wire/message.h"

namespace zandrel::shares {

inline constexpr std::size_t max_results = 500;

// Full Unicode lower-casing of UTF-8 text (ASCII handled without conversion).
std::string lower_text(std::string_view text);

// The request's query as matched: lower-cased, then blanks stripped from both ends.
std::string prepare_query(std::string_view raw_query);

struct SearchOutcome {
    std::vector<SharedItem> items;  // sorted, at most max_results
    std::size_t found = 0;          // records before the limit
};

// Walks every shared folder in order; a folder found beneath two shared folders is listed
// once, a file twice. Folder sizes are added up in the same walk.
SearchOutcome search_shared_folders(const std::string& prepared_query,
                                    const FolderList& shared_folders);

// One record of one shared folder, with the key it is ordered by.
struct RankedRecord {
    bool is_folder = false;
    std::string key;  // relative path, lower-cased
    std::string relative_path;
    std::int64_t size = 0;
};

struct WalkedShare {
    std::vector<RankedRecord> records;             // folders first, then by key; ties in walk order
    std::unordered_set<std::string> folder_paths;  // every folder recorded
};

// The walk of one shared folder alone: what search_shared_folders finds there when no
// earlier shared folder recorded any of its folders.
WalkedShare walk_shared_folder(const std::string& prepared_query, const std::string& share);

// Whether a link's target lies inside the shared folder (given with its links resolved).
bool link_inside(const std::string& path, const std::string& real_share);
// The total length of the files beneath a folder, as a folder record gives it.
std::int64_t folder_size(const std::string& folder, const std::string& real_share);

// {"status": "success", "files": [...]}
wire::Json search_reply(const std::vector<SharedItem>& items);

}  // namespace zandrel::shares
