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

// Which names match a query, found in one pass over the tree for both groups: a byte per
// node, with a bit for the name and, for folders, one per group for a match beneath.
class QueryMarks {
  public:
    QueryMarks(const NameTree& tree, const std::string& prepared_query);
    bool everything() const { return everything_; }
    bool name_matches(std::uint32_t node) const;
    bool match_beneath(std::uint32_t folder, bool folders) const;

  private:
    bool everything_;
    std::vector<std::uint8_t> marks_;
};

class RankedTree {
  public:
    // `folders`: the folder group (folders and links to folders), else the file group.
    RankedTree(const NameTree& tree, const QueryMarks& marks, bool folders);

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

    void expand(const Item& subtree);

    const NameTree& tree_;
    const QueryMarks& marks_;
    const bool folders_;
    std::priority_queue<Item, std::vector<Item>, After> queue_;
};

}  // namespace zandrel::index
