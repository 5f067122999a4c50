#include "index/share_indexes.h"

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "index/share_browse.h"
#include "index/share_search.h"
#include "shares/path_rule.h"

namespace zandrel::index {

ShareIndexes::ShareIndexes(WatchOptions options) : options_(std::move(options)) {}

void ShareIndexes::sync(const FolderList& folders) {
    std::vector<std::shared_ptr<ShareIndex>> to_build;
    std::vector<std::shared_ptr<ShareIndex>> dropped;  // stopped outside the lock
    {
        std::lock_guard lock(mutex_);
        for (auto it = indexes_.begin(); it != indexes_.end();) {
            const bool listed =
                std::find(folders.begin(), folders.end(), it->first) != folders.end();
            // A lost index is dropped even if still listed, and the loop below makes a new one. An
            // unwatchable one stays, so it is not tried again on each sync.
            if (listed && it->second->state() != ShareIndex::State::lost) {
                ++it;
                continue;
            }
            dropped.push_back(std::move(it->second));
            it = indexes_.erase(it);
        }
        for (const auto& folder : folders) {
            if (indexes_.count(folder)) continue;
            auto index = std::make_shared<ShareIndex>(folder, options_);
            indexes_[folder] = index;
            to_build.push_back(std::move(index));
        }
    }
    // Destroying an index joins its watcher thread, which may take a while.
    dropped.clear();
    // Until a build is done, searches over its folder walk it.
    for (auto& index : to_build) index->build();
}

std::shared_ptr<ShareIndex> ShareIndexes::find(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    const auto it = indexes_.find(folder);
    return it == indexes_.end() ? nullptr : it->second;
}

std::size_t ShareIndexes::memory_bytes() const {
    // The pointers are copied because an index's own mutex may be held for a whole build.
    std::vector<std::shared_ptr<ShareIndex>> all;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [folder, index] : indexes_) all.push_back(index);
    }
    std::size_t bytes = 0;
    for (const auto& index : all) bytes += index->memory_bytes();
    return bytes;
}

shares::SearchOutcome ShareIndexes::search(const std::string& prepared_query,
                                           const FolderList& shared_folders) {
    return search_shares(prepared_query, shared_folders, *this);
}

shares::BrowseAnswer ShareIndexes::browse(const shares::BrowseRequest& request,
                                          const FolderList& shared_folders) {
    auto roots = shares::browse_roots(request, shared_folders);
    if (const auto* refusal = std::get_if<shares::BrowseRefusal>(&roots)) return {*refusal, {}};
    std::vector<wire::ShareTree> trees;
    for (const auto& root : std::get<std::vector<shares::BrowseRoot>>(roots)) {
        std::optional<wire::ShareTree> tree;
        const auto index = find(root.share);
        if (index && index->state() == ShareIndex::State::ready)
            index->read(
                [&](const NameTree& names) { tree = browse_tree(names, root, request.depth); });
        trees.push_back(tree ? std::move(*tree) : shares::walk_share_tree(root, request.depth));
    }
    return {shares::BrowseRefusal::none, shares::join_share_trees(std::move(trees))};
}

shares::ShareTotals ShareIndexes::totals(const FolderList& shared_folders) {
    shares::ShareTotals totals;
    for (const auto& share : shared_folders) {
        const shares::BrowseRoot root{{}, share, share, shares::resolve_links(share), ""};
        std::optional<shares::SubtreeCount> count;
        const auto index = find(share);
        if (index && index->state() == ShareIndex::State::ready)
            index->read([&](const NameTree& names) { count = count_tree(names, root); });
        if (!count) count = shares::walk_subtree_count(share, root.real_share);
        ++totals.shared_folders;
        totals.folders += count->folders;
        totals.files += count->files;
        totals.size += count->size;
    }
    return totals;
}

}  // namespace zandrel::index
