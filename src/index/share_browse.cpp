/*
 * Answers a browse request from an index tree by giving the listing builder two callbacks, one
 * that lists a folder and one that counts what lies beneath it. Both go through TreeLister, which
 * takes folders and plain files from the tree but looks up each link's size afresh. A link without
 * a size is left out of listings and counts alike.
 */
#include "index/share_browse.h"

#include "shares/directory_listing.h"

namespace zandrel::index {
namespace {

class TreeLister {
  public:
    TreeLister(const NameTree& tree, const shares::BrowseRoot& root) : tree_(tree), root_(root) {}

    // Fills in direct children only. Names are copied because the tree's views may dangle once it
    // changes.
    void list(std::uint32_t folder, shares::FolderListing<std::uint32_t>& listing) const {
        for (const std::uint32_t child : tree_.children(folder)) {
            const auto name = tree_.name(child);
            switch (tree_.kind(child)) {
                case EntryKind::folder:
                    listing.folders.emplace_back(std::string(name), child);
                    break;
                case EntryKind::file:
                    listing.files.push_back(
                        {std::string(name), static_cast<std::uint64_t>(tree_.size(child))});
                    break;
                case EntryKind::link:
                    // Its target may have changed unseen: read now, as the walk reads it.
                    if (const auto size = linked_size(child))
                        listing.files.push_back({std::string(name), *size});
                    break;
            }
        }
    }

    // Visits each entry rather than using a folder's stored sum, which leaves out links. A folder
    // with a 5-byte file and a subfolder holding files of 10 and 20 bytes gives 1 folder, 3 files
    // and 35 bytes; the starting folder itself is not counted.
    shares::SubtreeCount count(std::uint32_t folder) const {
        shares::SubtreeCount count;
        for (const std::uint32_t child : tree_.children(folder)) {
            switch (tree_.kind(child)) {
                case EntryKind::folder: {
                    const auto below = this->count(child);
                    count.folders += 1 + below.folders;
                    count.files += below.files;
                    count.size += below.size;
                    break;
                }
                case EntryKind::file:
                    ++count.files;
                    count.size += static_cast<std::uint64_t>(tree_.size(child));
                    break;
                case EntryKind::link:
                    if (const auto size = linked_size(child)) {
                        ++count.files;
                        count.size += *size;
                    }
                    break;
            }
        }
        return count;
    }

  private:
    std::optional<std::uint64_t> linked_size(std::uint32_t link) const {
        // The tree's path starts at the shared folder, so it is joined to the share even when
        // browsing began further down.
        const auto path = shares::join_path(root_.share, tree_.relative_path(link, '/'));
        const auto size = shares::linked_file_size(path, root_.real_share);
        if (!size) return std::nullopt;
        return static_cast<std::uint64_t>(*size);
    }

    const NameTree& tree_;
    const shares::BrowseRoot& root_;
};

}  // namespace

std::optional<wire::ShareTree> browse_tree(const NameTree& tree, const shares::BrowseRoot& root,
                                           std::uint32_t depth) {
    const auto node = root.below_share.empty() ? 0 : tree.find_path(root.below_share, '/');
    // no_node has to be ruled out first, as kind would index past the nodes with it.
    if (node == no_node || tree.kind(node) != EntryKind::folder) return std::nullopt;
    const TreeLister lister(tree, root);
    return shares::build_share_tree(
        root.name, node, depth,
        [&](std::uint32_t folder, shares::FolderListing<std::uint32_t>& listing) {
            lister.list(folder, listing);
        },
        [&](std::uint32_t folder) { return lister.count(folder); });
}

// Starts at the root node whatever root.below_share holds.
shares::SubtreeCount count_tree(const NameTree& tree, const shares::BrowseRoot& root) {
    return TreeLister(tree, root).count(0);
}

}  // namespace zandrel::index
