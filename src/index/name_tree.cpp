/*
 * Keeps a folder tree in flat vectors, with nodes and folder states addressed by index and freed
 * slots handed out again. Adding an entry appends its name to the arena, links it under its parent
 * and carries its size or link count up to the root; removing one undoes this and may compact the
 * arena. Child lists must be in raw-name order before a lookup, so a run of add_unsorted calls has
 * to end with sort_children. Views from name and lower_name may dangle after the next add or
 * removal.
 */
#include "index/name_tree.h"

#include <algorithm>

#include "shares/share_walk.h"

namespace zandrel::index {

NameTree::NameTree() {
    nodes_.push_back(Node{});
    nodes_[0].kind = EntryKind::folder;
    nodes_[0].live = true;
    nodes_[0].folder = 0;
    folders_.emplace_back();
}

std::uint32_t NameTree::add(std::uint32_t parent, std::string_view name, EntryKind kind,
                            std::int64_t size) {
    return add_node(parent, name, kind, size, true);
}

std::uint32_t NameTree::add_unsorted(std::uint32_t parent, std::string_view name, EntryKind kind,
                                     std::int64_t size) {
    return add_node(parent, name, kind, size, false);
}

void NameTree::sort_children(std::uint32_t folder) {
    auto& siblings = folder_state(folder).children;
    std::sort(siblings.begin(), siblings.end(),
              [this](std::uint32_t a, std::uint32_t b) { return name(a) < name(b); });
}

// The parent must be a live folder. The name must not be a view into this tree's own arena: the
// first append can move the arena, and the name is read again after it. Duplicate names are not
// checked for.
std::uint32_t NameTree::add_node(std::uint32_t parent, std::string_view name, EntryKind kind,
                                 std::int64_t size, bool in_order) {
    Node n;
    n.parent = parent;
    n.kind = kind;
    n.live = true;
    n.size = kind == EntryKind::file ? size : 0;
    n.name = static_cast<std::uint32_t>(arena_.size());
    n.name_length = static_cast<std::uint16_t>(name.size());
    arena_.append(name);
    const std::string lower = shares::lower_text(name);
    // A name that is already lower case shares one range: "readme" is stored once, while "ReadMe"
    // takes 12 bytes, the raw name followed by "readme".
    if (lower == name) {
        n.lower = n.name;
        n.lower_length = n.name_length;
    } else {
        n.lower = static_cast<std::uint32_t>(arena_.size());
        n.lower_length = static_cast<std::uint16_t>(lower.size());
        arena_.append(lower);
    }
    if (kind == EntryKind::folder) {
        if (free_folders_.empty()) {
            n.folder = static_cast<std::uint32_t>(folders_.size());
            folders_.emplace_back();
        } else {
            n.folder = free_folders_.back();
            free_folders_.pop_back();
            folders_[n.folder] = FolderState{};
        }
    }
    std::uint32_t id;
    if (free_nodes_.empty()) {
        id = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(n);
    } else {
        // The slot of a removed node gets a new entry, so an index kept past the removal may name
        // something else.
        id = free_nodes_.back();
        free_nodes_.pop_back();
        nodes_[id] = n;
    }
    if (n.lower_length > 0) lower_spans_.push_back({n.lower, id});
    // Looked up only now, because emplace_back on folders_ above can move the folder states and
    // leave an earlier reference dangling.
    auto& siblings = folder_state(parent).children;
    if (in_order)
        siblings.insert(std::lower_bound(siblings.begin(), siblings.end(), name,
                                         [this](std::uint32_t c, std::string_view v) {
                                             return this->name(c) < v;
                                         }),
                        id);
    else
        siblings.push_back(id);
    if (kind == EntryKind::file)
        adjust_ancestors(parent, size, 0);
    else if (kind == EntryKind::link)
        adjust_ancestors(parent, 0, 1);
    return id;
}

// Only the difference climbs: a file going from 100 to 250 bytes adds 150 to each folder above it.
void NameTree::set_size(std::uint32_t node, std::int64_t size) {
    Node& n = nodes_[node];
    const std::int64_t delta = size - n.size;
    n.size = size;
    adjust_ancestors(n.parent, delta, 0);
}

// Starts at `from` itself and ends after the root, whose parent is no_node. The link count is
// widened to a signed type so that a negative delta subtracts.
void NameTree::adjust_ancestors(std::uint32_t from, std::int64_t size_delta,
                                std::int64_t link_delta) {
    for (std::uint32_t f = from; f != no_node; f = nodes_[f].parent) {
        nodes_[f].size += size_delta;
        auto& links = folder_state(f).links_beneath;
        links = static_cast<std::uint32_t>(static_cast<std::int64_t>(links) + link_delta);
    }
}

// lower_bound gives the first name not less than the wanted one, so equality still has to be
// tested.
std::uint32_t NameTree::find_child(std::uint32_t folder, std::string_view name) const {
    const auto& siblings = folder_state(folder).children;
    const auto at =
        std::lower_bound(siblings.begin(), siblings.end(), name,
                         [this](std::uint32_t c, std::string_view v) { return this->name(c) < v; });
    return at != siblings.end() && this->name(*at) == name ? *at : no_node;
}

const std::vector<std::uint32_t>& NameTree::children(std::uint32_t folder) const {
    return folder_state(folder).children;
}

std::string_view NameTree::name(std::uint32_t node) const {
    return std::string_view(arena_).substr(nodes_[node].name, nodes_[node].name_length);
}

std::string_view NameTree::lower_name(std::uint32_t node) const {
    return std::string_view(arena_).substr(nodes_[node].lower, nodes_[node].lower_length);
}

std::uint32_t NameTree::links_beneath(std::uint32_t folder) const {
    return folder_state(folder).links_beneath;
}

void NameTree::unlink_from_parent(std::uint32_t node) {
    const std::uint32_t parent = nodes_[node].parent;
    if (parent == no_node) return;
    auto& siblings = folder_state(parent).children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), node));
}

// Frees the node's own slots only; unlinking it and releasing its children is up to the caller.
// The name bytes stay in the arena as garbage, and a shared lower-case range counts once.
void NameTree::release(std::uint32_t node) {
    Node& n = nodes_[node];
    arena_garbage_ += n.name_length + (n.lower != n.name ? n.lower_length : 0u);
    if (n.folder != no_node) {
        folders_[n.folder] = FolderState{};
        if (node != 0) free_folders_.push_back(n.folder);
    }
    if (node == 0) {
        // The root stays: an emptied shared folder.
        n.size = 0;
        return;
    }
    n = Node{};
    free_nodes_.push_back(node);
}

// Runs once garbage reaches 65,536 bytes and half of the arena: 70,000 wasted bytes out of 140,000
// trigger it, out of 150,000 they do not.
void NameTree::compact_arena_if_wasteful() {
    if (arena_garbage_ < (1u << 16) || arena_garbage_ * 2 < arena_.size()) return;
    std::string compact;
    compact.reserve(arena_.size() - arena_garbage_);
    // Spans hold arena offsets, and those of removed nodes are still among them, so the list is
    // built anew.
    lower_spans_.clear();
    for (std::uint32_t id = 0; id < nodes_.size(); ++id) {
        Node& n = nodes_[id];
        if (!n.live) continue;
        const std::string_view old_name(arena_.data() + n.name, n.name_length);
        const std::string_view old_lower(arena_.data() + n.lower, n.lower_length);
        // Compared before n.name is overwritten, while both offsets still refer to the old arena.
        const bool shared = n.lower == n.name;
        n.name = static_cast<std::uint32_t>(compact.size());
        compact.append(old_name);
        if (shared) {
            n.lower = n.name;
        } else {
            n.lower = static_cast<std::uint32_t>(compact.size());
            compact.append(old_lower);
        }
        if (n.lower_length > 0) lower_spans_.push_back({n.lower, id});
    }
    arena_.swap(compact);
    arena_garbage_ = 0;
}

// Collects the nodes from the entry upwards and joins them in reverse. The root gives an empty
// string.
std::string NameTree::relative_path(std::uint32_t node, char separator) const {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t n = node; n != 0 && n != no_node; n = nodes_[n].parent) chain.push_back(n);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.empty()) out.push_back(separator);
        out.append(name(*it));
    }
    return out;
}

// For "a/b" the first turn looks up "a" and the second "b", whose end is npos, so its result is
// returned.
std::uint32_t NameTree::find_path(std::string_view relative, char separator) const {
    std::uint32_t node = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relative.find(separator, start);
        const std::string_view part = relative.substr(start, end - start);
        // Files and links have no folder state, so find_child must not be called on them.
        if (nodes_[node].kind != EntryKind::folder) return no_node;
        node = find_child(node, part);
        if (node == no_node || end == std::string_view::npos) return node;
        start = end + 1;
    }
}

std::size_t NameTree::memory_bytes() const {
    std::size_t bytes = nodes_.capacity() * sizeof(Node) + arena_.capacity() +
                        folders_.capacity() * sizeof(FolderState) +
                        (free_nodes_.capacity() + free_folders_.capacity()) * 4 +
                        lower_spans_.capacity() * sizeof(LowerSpan);
    for (const auto& f : folders_) bytes += f.children.capacity() * 4;
    return bytes;
}

}  // namespace zandrel::index
