#pragma once
// Browsing from an index's tree: the same answer as the walk's (shares/browse_walk.h), read
// from memory. Called under the index's lock.
#include <cstdint>
#include <optional>

#include "index/name_tree.h"
#include "shares/browse_walk.h"

namespace zandrel::index {

// Nothing when the tree does not hold the root's folder as a real folder (the walk answers).
std::optional<wire::ShareTree> browse_tree(const NameTree& tree, const shares::BrowseRoot& root,
                                           std::uint32_t depth);
// Everything beneath the shared folder itself.
shares::SubtreeCount count_tree(const NameTree& tree, const shares::BrowseRoot& root);

}  // namespace zandrel::index
