#pragma once
// Browsing by walking the folders: the answer where the index has no ready tree, and the one
// the index's answer must equal. A browse lists what a folder download would send: real
// folders (a link to a folder is not followed), and files with a readable length, a link to a
// file only when its target lies inside the shared folder.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shares/share_browser.h"
#include "shares/share_tree_builder.h"

namespace zandrel::shares {

// One root of an answer: the name it goes out under, the folder on disk, the shared folder it
// lies in with its links resolved, and the path below that shared folder ("" for itself).
struct BrowseRoot {
    std::string name;
    std::string folder;
    std::string share;
    std::string real_share;
    std::string below_share;
};

// The roots a request asks for: every shared folder, or the one folder it names when the
// access rule grants it and it is a folder.
std::variant<BrowseRefusal, std::vector<BrowseRoot>> browse_roots(const BrowseRequest& request,
                                                                  const FolderList& shared_folders);

wire::ShareTree walk_share_tree(const BrowseRoot& root, std::uint32_t depth);
SubtreeCount walk_subtree_count(const std::string& folder, const std::string& real_share);

BrowseAnswer browse_by_walk(const BrowseRequest& request, const FolderList& shared_folders);
ShareTotals totals_by_walk(const FolderList& shared_folders);

// A link's target length when the target is no folder and lies inside the shared folder.
std::optional<std::int64_t> linked_file_size(const std::string& path,
                                             const std::string& real_share);

}  // namespace zandrel::shares
