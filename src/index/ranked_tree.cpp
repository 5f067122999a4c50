#include "index/ranked_tree.h"

#include "peer/path_rule.h"
#include "peer/peer_search.h"

namespace zandrel::index {
namespace {

constexpr std::uint8_t name_matches = 1;
constexpr std::uint8_t match_beneath = 2;

bool in_group(EntryKind kind, bool folders) {
    const bool is_folder = kind == EntryKind::folder || kind == EntryKind::linked_folder;
    return is_folder == folders;
}

}  // namespace

RankedTree::RankedTree(const NameTree& tree, const std::string& prepared_query, bool folders)
    : tree_(tree), query_(prepared_query), folders_(folders) {
    if (!query_.empty()) {
        // One pass over the lower-cased names, then each match marks the folders above it.
        marks_.assign(tree_.slot_count(), 0);
        for (std::uint32_t n = 1; n < tree_.slot_count(); ++n) {
            if (!tree_.live(n) || !in_group(tree_.kind(n), folders_)) continue;
            if (tree_.lower_name(n).find(query_) == std::string_view::npos) continue;
            marks_[n] |= name_matches;
            for (std::uint32_t up = tree_.parent(n); up != no_node && !(marks_[up] & match_beneath);
                 up = tree_.parent(up))
                marks_[up] |= match_beneath;
        }
    }
    expand(Item{"", "", 0, true});
}

bool RankedTree::matches(std::uint32_t node) const {
    return query_.empty() || (marks_[node] & name_matches);
}

bool RankedTree::worth_entering(std::uint32_t folder) const {
    return query_.empty() || (marks_[folder] & match_beneath);
}

void RankedTree::expand(const Item& subtree) {
    const char sep = peer::system_separator();
    for (const std::uint32_t child : tree_.children(subtree.node)) {
        const EntryKind kind = tree_.kind(child);
        const bool record = in_group(kind, folders_) && matches(child);
        const bool enter = kind == EntryKind::folder && worth_entering(child);
        if (!record && !enter) continue;
        std::string relative = subtree.relative_path;
        if (!relative.empty()) relative.push_back(sep);
        relative.append(tree_.name(child));
        if (enter) {
            // Lower-cased with its separator, so the text is a prefix of every key beneath.
            queue_.push(Item{peer::lower_text(relative + sep), relative, child, true});
        }
        if (record)
            queue_.push(Item{peer::lower_text(relative), std::move(relative), child, false});
    }
}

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
