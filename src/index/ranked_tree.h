#pragma once
// The matches of one tree in the order of the peer search's sort, produced lazily: best
// first over subtrees, each subtree standing in the queue at the least key any entry beneath
// it can have (its lower-cased path and a separator), so the first 500 cost about 500 steps
// and never a sort of every match. Entries with equal keys come out in no set order; the
// caller orders them.
#include <cstdint>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "index/name_tree.h"

namespace zandrel::index {

struct RankedNode {
    std::string key;  // the relative path, lower-cased as the walk does it
    std::string relative_path;
    std::uint32_t node = no_node;
};

class RankedTree {
  public:
    // `folders`: the folder group (folders and links to folders), else the file group.
    RankedTree(const NameTree& tree, const std::string& prepared_query, bool folders);

    std::optional<RankedNode> next();

  private:
    struct Item {
        std::string key;
        std::string relative_path;
        std::uint32_t node;
        bool subtree;
    };
    struct After {
        bool operator()(const Item& a, const Item& b) const { return a.key > b.key; }
    };

    bool matches(std::uint32_t node) const;
    bool worth_entering(std::uint32_t folder) const;
    void expand(const Item& subtree);

    const NameTree& tree_;
    const std::string& query_;
    const bool folders_;
    // For a query: bit 1 = the name matches, bit 2 = a match lies beneath the folder.
    std::vector<std::uint8_t> marks_;
    std::priority_queue<Item, std::vector<Item>, After> queue_;
};

}  // namespace zandrel::index
