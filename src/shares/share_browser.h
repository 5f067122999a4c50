#pragma once
// How a browse request is answered: the share index implements this from its in-memory trees
// (and walks a folder it has no ready tree for); the file server knows nothing of how. The
// answer must equal the walk's (browse_walk.h).
#include <cstdint>
#include <optional>
#include <string>

#include "shares/shared_folders.h"
#include "wire/share_tree.h"

namespace zandrel::shares {

struct BrowseRequest {
    std::optional<std::string> path;  // a folder on this peer; nothing: every shared folder
    std::uint32_t depth = 0;          // folder levels listed below it; 0: all
};

enum class BrowseRefusal { none, access_denied, folder_not_found };

struct BrowseAnswer {
    BrowseRefusal refusal = BrowseRefusal::none;
    wire::ShareTree tree;  // when not refused
};

// Everything beneath the shared folders, as a browse of them all would count it.
struct ShareTotals {
    std::uint64_t shared_folders = 0;  // the shared folders themselves
    std::uint64_t folders = 0;         // every folder beneath them, themselves not counted
    std::uint64_t files = 0;
    std::uint64_t size = 0;
    bool operator==(const ShareTotals&) const = default;
};

class ShareBrowser {
  public:
    virtual ~ShareBrowser() = default;
    virtual BrowseAnswer browse(const BrowseRequest& request, const FolderList& shared_folders) = 0;
    // Cheap where the index is ready: no folder is walked then.
    virtual ShareTotals totals(const FolderList& shared_folders) = 0;
};

}  // namespace zandrel::shares
