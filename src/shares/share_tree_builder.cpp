/*
 * Merges several browse trees into one by a breadth-first pass over a queue that grows while it is
 * read. The queue starts with the roots of all trees, and an entry's position in it is that
 * folder's index in the joined tree, so links to children can be written before the children are
 * placed.
 */
#include "shares/share_tree_builder.h"

namespace zandrel::shares {

wire::ShareTree join_share_trees(std::vector<wire::ShareTree> trees) {
    if (trees.size() == 1) return std::move(trees.front());
    wire::ShareTree joined;
    struct Pending {
        std::uint32_t tree, folder, parent;
    };
    std::vector<Pending> pending;
    std::size_t folders = 0, files = 0;
    for (std::uint32_t t = 0; t < trees.size(); ++t) {
        folders += trees[t].folders.size();
        files += trees[t].files.size();
        for (std::uint32_t root = 0; root < trees[t].root_count; ++root)
            pending.push_back({t, root, wire::ShareTree::no_parent});
    }
    joined.root_count = static_cast<std::uint32_t>(pending.size());
    joined.folders.reserve(folders);
    joined.files.reserve(files);
    pending.reserve(folders);
    for (std::uint32_t at = 0; at < pending.size(); ++at) {
        const auto [t, from, parent] = pending[at];
        auto& source = trees[t];
        auto folder = std::move(source.folders[from]);
        folder.parent = parent;
        const auto first_file = folder.first_file;
        folder.first_file = static_cast<std::uint32_t>(joined.files.size());
        for (std::uint32_t i = 0; i < folder.file_count; ++i)
            joined.files.push_back(std::move(source.files[first_file + i]));
        const auto first_folder = folder.first_folder;
        // With roots A and B of one child each, the queue starts as A, B; A's child gets index 2
        // and B's index 3. Siblings are queued together, so each range stays contiguous.
        folder.first_folder = static_cast<std::uint32_t>(pending.size());
        for (std::uint32_t i = 0; i < folder.folder_count; ++i)
            pending.push_back({t, first_folder + i, at});
        joined.folders.push_back(std::move(folder));
    }
    return joined;
}

}  // namespace zandrel::shares
