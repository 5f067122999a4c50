/*
 * Marks the nodes whose names match a query, then hands out the matches of one group in key order.
 * QueryMarks climbs from each match to flag the folders above it, and RankedTree uses those flags
 * to skip folders that hold nothing for its group. The marks are indexed by node, so the tree must
 * stay unchanged until the last call of next.
 */
#include "index/ranked_tree.h"

#include "shares/path_rule.h"
#include "shares/share_walk.h"

namespace zandrel::index {
namespace {

constexpr std::uint8_t name_matches_bit = 1;
constexpr std::uint8_t folder_beneath_bit = 2;
constexpr std::uint8_t file_beneath_bit = 4;

// A link may fall in either group; the search reads which when it comes out.
bool in_group(EntryKind kind, bool folders) {
    return kind == EntryKind::link || (kind == EntryKind::folder) == folders;
}

}  // namespace

QueryMarks::QueryMarks(const NameTree& tree, const std::string& prepared_query)
    : everything_(prepared_query.empty()) {
    if (everything_) return;
    marks_.assign(tree.slot_count(), 0);
    tree.for_each_lower_match(prepared_query, [&](std::uint32_t n) {
        marks_[n] |= name_matches_bit;
        std::uint8_t above = 0;
        if (in_group(tree.kind(n), true)) above |= folder_beneath_bit;
        if (in_group(tree.kind(n), false)) above |= file_beneath_bit;
        // Stops at a folder that already has these bits, since the climb that set them went on to
        // the root. A link carries both, 2 + 4 = 6, so a folder with only 2 does not stop it.
        for (std::uint32_t up = tree.parent(n); up != no_node && (marks_[up] & above) != above;
             up = tree.parent(up))
            marks_[up] |= above;
    });
}

// everything_ is tested first because marks_ is empty for an empty query.
bool QueryMarks::name_matches(std::uint32_t node) const {
    return everything_ || (marks_[node] & name_matches_bit);
}

bool QueryMarks::match_beneath(std::uint32_t folder, bool folders) const {
    return everything_ || (marks_[folder] & (folders ? folder_beneath_bit : file_beneath_bit));
}

RankedTree::RankedTree(const NameTree& tree, const QueryMarks& marks, bool folders)
    : tree_(tree), marks_(marks), folders_(folders) {
    expand(Item{"", "", 0, true});
}

void RankedTree::expand(const Item& subtree) {
    const char sep = shares::system_separator();
    for (const std::uint32_t child : tree_.children(subtree.node)) {
        const EntryKind kind = tree_.kind(child);
        const bool record = in_group(kind, folders_) && marks_.name_matches(child);
        const bool enter = kind == EntryKind::folder && marks_.match_beneath(child, folders_);
        if (!record && !enter) continue;
        std::string relative = subtree.relative_path;
        if (!relative.empty()) relative.push_back(sep);
        relative.append(tree_.name(child));
        if (enter) {
            // Lower-cased with its separator, so the text is a prefix of every key beneath.
            queue_.push(Item{shares::lower_text(relative + sep), relative, child, true});
        }
        // Braced values are evaluated left to right, so the key is built before relative is moved
        // from.
        if (record)
            queue_.push(Item{shares::lower_text(relative), std::move(relative), child, false});
    }
}

// With '/' as separator, folder "b" waits as "b/", so "b.txt" comes out before the folder is
// opened.
std::optional<RankedNode> RankedTree::next() {
    while (!queue_.empty()) {
        Item top = queue_.top();
        queue_.pop();
        if (top.subtree) {
            expand(top);
            continue;
        }
        return RankedNode{std::move(top.key), std::move(top.relative_path), top.node};
    }
    return std::nullopt;
}

}  // namespace zandrel::index
