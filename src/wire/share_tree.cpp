/*
 * Rebuilds paths by following parent indices up to a root; an index outside the array makes at()
 * throw.
 */
#include "wire/share_tree.h"

#include <algorithm>

namespace zandrel::wire {

std::string ShareTree::relative_path(std::uint32_t folder) const {
    std::vector<std::uint32_t> chain;
    for (auto at = folder; folders.at(at).parent != no_parent; at = folders[at].parent) {
        chain.push_back(at);
    }
    std::string path;
    // The walk collected leaf first, so it is joined backwards.
    std::for_each(chain.rbegin(), chain.rend(), [&](std::uint32_t at) {
        if (!path.empty()) path += '/';
        path += folders[at].name;
    });
    return path;
}

std::string ShareTree::folder_path(std::uint32_t folder) const {
    auto root = folder;
    while (folders.at(root).parent != no_parent) root = folders[root].parent;
    const auto below = relative_path(folder);
    if (below.empty()) return folders[root].name;
    auto path = folders[root].name;
    // A root "/" already ends in a slash: "/" and "a" give "/a".
    if (path.empty() || path.back() != '/') path += '/';
    return path + below;
}

}  // namespace zandrel::wire
