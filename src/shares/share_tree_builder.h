#pragma once
// Lays a folder out as a browse tree, breadth first, whatever lists it (the index's tree, the
// walk): children by name, files by name, sums added up from beneath. A folder below the depth
// comes unlisted, with its sums alone.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "wire/share_tree.h"

namespace zandrel::shares {

struct SubtreeCount {
    std::uint64_t folders = 0;  // beneath, the folder itself not counted
    std::uint64_t files = 0;
    std::uint64_t size = 0;
};

template <class Handle>
struct FolderListing {
    std::vector<std::pair<std::string, Handle>> folders;
    std::vector<wire::ShareTree::File> files;
};

// `list(handle, listing)` fills a folder's listing; `count(handle)` counts all beneath it.
template <class Handle, class List, class Count>
wire::ShareTree build_share_tree(std::string root_name, Handle root, std::uint32_t depth,
                                 List&& list, Count&& count) {
    wire::ShareTree tree;
    tree.root_count = 1;
    tree.folders.push_back({std::move(root_name)});
    std::vector<std::pair<Handle, std::uint32_t>> pending;  // handle and level, by folder index
    pending.emplace_back(std::move(root), 0);
    FolderListing<Handle> listing;
    const auto by_name = [](const auto& a, const auto& b) { return a.name < b.name; };
    const auto by_first = [](const auto& a, const auto& b) { return a.first < b.first; };
    for (std::uint32_t at = 0; at < tree.folders.size(); ++at) {
        auto [handle, level] = std::move(pending[at]);
        if (depth != 0 && level >= depth) {
            const auto counted = count(handle);
            tree.folders[at].listed = false;
            // Where the reader places an unlisted folder's (empty) ranges, so the trees equal.
            tree.folders[at].first_folder = static_cast<std::uint32_t>(tree.folders.size());
            tree.folders[at].first_file = static_cast<std::uint32_t>(tree.files.size());
            tree.folders[at].total_files = counted.files;
            tree.folders[at].total_size = counted.size;
            continue;
        }
        listing.folders.clear();
        listing.files.clear();
        list(handle, listing);
        if (!std::is_sorted(listing.files.begin(), listing.files.end(), by_name))
            std::sort(listing.files.begin(), listing.files.end(), by_name);
        if (!std::is_sorted(listing.folders.begin(), listing.folders.end(), by_first))
            std::sort(listing.folders.begin(), listing.folders.end(), by_first);
        auto& folder = tree.folders[at];
        folder.first_file = static_cast<std::uint32_t>(tree.files.size());
        folder.file_count = static_cast<std::uint32_t>(listing.files.size());
        folder.total_files = listing.files.size();
        for (auto& file : listing.files) {
            folder.total_size += file.size;
            tree.files.push_back(std::move(file));
        }
        folder.first_folder = static_cast<std::uint32_t>(tree.folders.size());
        folder.folder_count = static_cast<std::uint32_t>(listing.folders.size());
        for (auto& [name, child] : listing.folders) {
            wire::ShareTree::Folder entry;
            entry.name = std::move(name);
            entry.parent = at;
            tree.folders.push_back(std::move(entry));
            pending.emplace_back(std::move(child), level + 1);
        }
    }
    // Children lie after their parents: one pass from the end adds every sum up.
    for (auto at = tree.folders.size(); at-- > 1;) {
        auto& parent = tree.folders[tree.folders[at].parent];
        parent.total_files += tree.folders[at].total_files;
        parent.total_size += tree.folders[at].total_size;
    }
    return tree;
}

// One tree of the roots of several, laid out breadth first over them all.
wire::ShareTree join_share_trees(std::vector<wire::ShareTree> trees);

}  // namespace zandrel::shares
