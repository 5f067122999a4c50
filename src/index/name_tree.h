#pragma once
// The compact tree of one shared folder: every entry the walk of the peer search sees, with
// its raw name and its lower-cased name in one string arena, its parent's index and, for a
// folder, the sum of the plain files beneath it. Names are raw bytes, exactly as the file
// system lists them. Not thread-safe: its owner locks.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::index {

enum class EntryKind : std::uint8_t {
    folder,  // a real folder: the walk descends into it
    file,    // a plain entry with a readable length
    // A link: whether it leads to a folder (listed, never descended into) or to a file, and
    // where, is read at search time, as the walk reads it: its target may change unseen.
    link,
};

inline constexpr std::uint32_t no_node = std::numeric_limits<std::uint32_t>::max();

class NameTree {
  public:
    // The root is node 0: the shared folder itself.
    NameTree();

    std::uint32_t add(std::uint32_t parent, std::string_view name, EntryKind kind,
                      std::int64_t size = 0);
    // The same for a whole listing: appended as they come, then put in order once by
    // sort_children, so a folder of n entries costs n log n rather than n squared.
    std::uint32_t add_unsorted(std::uint32_t parent, std::string_view name, EntryKind kind,
                               std::int64_t size = 0);
    void sort_children(std::uint32_t folder);
    // Removes a node and everything beneath it; `removed_folder` sees each folder removed.
    template <class OnFolder>
    void remove(std::uint32_t node, OnFolder&& removed_folder);
    // A plain file's new length; the sums above it follow.
    void set_size(std::uint32_t node, std::int64_t size);

    std::uint32_t find_child(std::uint32_t folder, std::string_view name) const;
    const std::vector<std::uint32_t>& children(std::uint32_t folder) const;

    std::string_view name(std::uint32_t node) const;
    std::string_view lower_name(std::uint32_t node) const;
    EntryKind kind(std::uint32_t node) const { return nodes_[node].kind; }
    std::uint32_t parent(std::uint32_t node) const { return nodes_[node].parent; }
    // A file's length, or the sum of the plain files beneath a folder.
    std::int64_t size(std::uint32_t node) const { return nodes_[node].size; }
    // How many links lie beneath a folder (their lengths are not in its sum).
    std::uint32_t links_beneath(std::uint32_t folder) const;
    bool live(std::uint32_t node) const { return nodes_[node].live; }
    // Slots, live or free; live nodes are those for which live() holds.
    std::uint32_t slot_count() const { return static_cast<std::uint32_t>(nodes_.size()); }

    // Per-folder bookkeeping for the watcher.
    struct FolderState {
        std::vector<std::uint32_t> children;  // sorted by raw name
        std::uint32_t links_beneath = 0;
        int watch = -1;
        std::uint32_t mode = 0, uid = 0, gid = 0;  // as last seen, to notice access changes
    };
    FolderState& folder_state(std::uint32_t folder) { return folders_[nodes_[folder].folder]; }
    const FolderState& folder_state(std::uint32_t folder) const {
        return folders_[nodes_[folder].folder];
    }

    // The path below the root ("a/b/c"), raw bytes, joined by `separator`.
    std::string relative_path(std::uint32_t node, char separator) const;
    // Follows `relative` ("a/b") from the root; no_node when any part is missing.
    std::uint32_t find_path(std::string_view relative, char separator) const;

    std::size_t memory_bytes() const;

  private:
    struct Node {
        std::uint32_t parent = no_node;
        std::uint32_t name = 0;   // arena offset
        std::uint32_t lower = 0;  // arena offset; equal to name when lower-casing changes nothing
        std::uint16_t name_length = 0;
        std::uint16_t lower_length = 0;
        EntryKind kind = EntryKind::file;
        bool live = false;
        std::uint32_t folder = no_node;  // into folders_, for folders
        std::int64_t size = 0;
    };

    std::uint32_t add_node(std::uint32_t parent, std::string_view name, EntryKind kind,
                           std::int64_t size, bool in_order);
    void adjust_ancestors(std::uint32_t from, std::int64_t size_delta, std::int64_t link_delta);
    void unlink_from_parent(std::uint32_t node);
    void release(std::uint32_t node);
    void compact_arena_if_wasteful();

    std::vector<Node> nodes_;
    std::vector<FolderState> folders_;
    std::vector<std::uint32_t> free_nodes_;
    std::vector<std::uint32_t> free_folders_;
    std::string arena_;
    std::size_t arena_garbage_ = 0;
};

template <class OnFolder>
void NameTree::remove(std::uint32_t node, OnFolder&& removed_folder) {
    const Node& n = nodes_[node];
    if (n.kind == EntryKind::file)
        adjust_ancestors(n.parent, -n.size, 0);
    else if (n.kind == EntryKind::link)
        adjust_ancestors(n.parent, 0, -1);
    else if (n.kind == EntryKind::folder)
        adjust_ancestors(n.parent, -n.size, -static_cast<std::int64_t>(links_beneath(node)));
    unlink_from_parent(node);
    std::vector<std::uint32_t> pending{node};
    while (!pending.empty()) {
        const std::uint32_t current = pending.back();
        pending.pop_back();
        if (nodes_[current].kind == EntryKind::folder) {
            removed_folder(current);
            for (const std::uint32_t child : folder_state(current).children)
                pending.push_back(child);
        }
        release(current);
    }
    compact_arena_if_wasteful();
}

}  // namespace zandrel::index
