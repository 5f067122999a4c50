#include "index/share_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "index/ranked_tree.h"
#include "index/share_indexes.h"
#include "shares/directory_listing.h"
#include "shares/path_rule.h"

namespace zandrel::index {
namespace {

struct Hit {
    std::string key;
    std::string relative_path;
    std::int64_t size = 0;
};

// One shared folder as this search sees it: its tree (under its index's lock) or its walk.
struct Share {
    std::string folder;
    std::string real_folder;
    std::shared_ptr<ShareIndex> index;
    const NameTree* tree = nullptr;
    std::optional<QueryMarks> marks;  // for both groups
    std::optional<shares::WalkedShare> walked;

    std::string path_of(const std::string& relative) const {
        return shares::join_path(folder, relative);
    }

    // Whether the walk of this folder records the folder at `path` (the query matches its
    // name, which is the candidate's name too).
    bool records_folder(const std::string& path) const {
        if (walked) return walked->folder_paths.count(path) > 0;
        const char sep = shares::system_separator();
        std::string prefix = folder;
        if (!prefix.empty() && prefix.back() != sep) prefix.push_back(sep);
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
            return false;
        const std::uint32_t node =
            tree->find_path(std::string_view(path).substr(prefix.size()), sep);
        if (node == no_node) return false;
        if (tree->kind(node) == EntryKind::folder) return true;
        struct stat st {};
        return tree->kind(node) == EntryKind::link && ::stat(path.c_str(), &st) == 0 &&
               S_ISDIR(st.st_mode) && shares::link_inside(path, real_folder);
    }
};

// Yields one folder's hits of one group and then nullopt. gather() compares just the heads, so
// hits must come in ascending key order.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::optional<Hit> next() = 0;
};

class WalkSource : public Source {
  public:
    WalkSource(const shares::WalkedShare& walked, bool folders) : records_(walked.records) {
        // The walk's records hold the folder group first.
        while (at_ < records_.size() && records_[at_].is_folder != folders) ++at_;
        folders_ = folders;
    }
    std::optional<Hit> next() override {
        if (at_ >= records_.size() || records_[at_].is_folder != folders_) return std::nullopt;
        const auto& r = records_[at_++];
        return Hit{r.key, r.relative_path, r.size};
    }

  private:
    const std::vector<shares::RankedRecord>& records_;
    std::size_t at_ = 0;
    bool folders_ = false;
};

class TreeSource : public Source {
  public:
    TreeSource(const Share& share, bool folders)
        : share_(share),
          tree_(*share.tree),
          folders_(folders),
          ranked_(tree_, *share.marks, folders) {}

    // Takes in a whole run of equal keys at a time, because their order has to be settled
    // together. With keys a, a, b the first call puts both a's in ready_ and keeps b in
    // lookahead_, where the next run starts. It loops because a run may consist of links that all
    // resolve to nothing.
    std::optional<Hit> next() override {
        while (ready_.empty()) {
            std::vector<RankedNode> ties;
            std::optional<RankedNode> first =
                lookahead_ ? std::exchange(lookahead_, std::nullopt) : ranked_.next();
            if (!first) return std::nullopt;
            ties.push_back(std::move(*first));
            while (auto more = ranked_.next()) {
                if (more->key != ties.front().key) {
                    lookahead_ = std::move(more);
                    break;
                }
                ties.push_back(std::move(*more));
            }
            // Ordering reads directories from the disk, so it is left out for a key that stands
            // alone.
            if (ties.size() > 1) order_as_walked(ties);
            for (auto& t : ties)
                if (auto hit = resolve(t)) ready_.push_back(std::move(*hit));
        }
        Hit hit = std::move(ready_.front());
        ready_.erase(ready_.begin());
        return hit;
    }

  private:
    // Links are read at search time, as the walk reads them: the index never follows them.
    std::optional<Hit> resolve(RankedNode& r) const {
        const std::string path = share_.path_of(r.relative_path);
        Hit hit{std::move(r.key), std::move(r.relative_path), tree_.size(r.node)};
        switch (tree_.kind(r.node)) {
            case EntryKind::file:
                return hit;
            case EntryKind::folder:
                hit.size += linked_sizes_beneath(r.node, path);
                return hit;
            case EntryKind::link: {
                // Broken, or of the other group, or leading out of the folder: not listed.
                struct stat st {};
                if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) != folders_ ||
                    !shares::link_inside(path, share_.real_folder))
                    return std::nullopt;
                hit.size = folders_ ? shares::folder_size(path, share_.real_folder)
                                    : static_cast<std::int64_t>(st.st_size);
                return hit;
            }
        }
        return std::nullopt;
    }

    std::optional<std::int64_t> linked_file_size(const std::string& path) const {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
        if (!shares::link_inside(path, share_.real_folder)) return std::nullopt;
        return static_cast<std::int64_t>(st.st_size);
    }

    std::int64_t linked_sizes_beneath(std::uint32_t folder, const std::string& path) const {
        if (tree_.links_beneath(folder) == 0) return 0;
        std::int64_t total = 0;
        for (const std::uint32_t child : tree_.children(folder)) {
            const std::string child_path = shares::join_path(path, std::string(tree_.name(child)));
            if (tree_.kind(child) == EntryKind::link)
                total += linked_file_size(child_path).value_or(0);
            else if (tree_.kind(child) == EntryKind::folder)
                total += linked_sizes_beneath(child, child_path);
        }
        return total;
    }

    // Equal keys keep the order in which the walk finds them: at the first folder where their
    // paths part, the order in which the file system lists the two entries there.
    void order_as_walked(std::vector<RankedNode>& ties) const {
        std::map<std::uint32_t, std::unordered_map<std::string, std::size_t>> listings;
        const auto position = [&](std::uint32_t parent, std::uint32_t child) {
            auto [it, fresh] = listings.try_emplace(parent);
            if (fresh) {
                const std::string path =
                    parent == 0
                        ? share_.folder
                        : share_.path_of(tree_.relative_path(parent, shares::system_separator()));
                if (auto dir = shares::OpenDirectory::open(path)) {
                    std::size_t at = 0;
                    for (const auto& e : dir->read_entries()) it->second.emplace(e.name, at++);
                }
            }
            const auto found = it->second.find(std::string(tree_.name(child)));
            return found == it->second.end() ? it->second.size() : found->second;
        };
        const auto chain = [&](std::uint32_t node) {
            std::vector<std::uint32_t> up;
            for (; node != 0; node = tree_.parent(node)) up.push_back(node);
            std::reverse(up.begin(), up.end());
            return up;
        };
        std::stable_sort(ties.begin(), ties.end(), [&](const RankedNode& a, const RankedNode& b) {
            const auto ca = chain(a.node), cb = chain(b.node);
            std::size_t m = 0;
            while (m < ca.size() && m < cb.size() && ca[m] == cb[m]) ++m;
            if (m == ca.size() || m == cb.size()) return false;
            const std::uint32_t parent = m == 0 ? 0 : ca[m - 1];
            return position(parent, ca[m]) < position(parent, cb[m]);
        });
    }

    const Share& share_;
    const NameTree& tree_;
    const bool folders_;
    RankedTree ranked_;
    std::optional<RankedNode> lookahead_;
    std::vector<Hit> ready_;
};

// Merges the folders' sources as the walk's stable sort would: by key, then folder order.
void gather(const std::vector<Share>& shares, bool folders, shares::SearchOutcome& outcome) {
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<std::optional<Hit>> heads;
    for (const auto& share : shares) {
        if (share.walked)
            sources.push_back(std::make_unique<WalkSource>(*share.walked, folders));
        else
            sources.push_back(std::make_unique<TreeSource>(share, folders));
        heads.push_back(sources.back()->next());
    }
    while (outcome.items.size() <= shares::max_results) {
        std::size_t best = heads.size();
        for (std::size_t i = 0; i < heads.size(); ++i)
            if (heads[i] && (best == heads.size() || heads[i]->key < heads[best]->key)) best = i;
        if (best == heads.size()) return;
        Hit hit = std::move(*heads[best]);
        heads[best] = sources[best]->next();
        std::string path = shares[best].path_of(hit.relative_path);
        if (folders) {
            // A folder beneath two shared folders is listed once, as the earlier one found it.
            bool listed = false;
            for (std::size_t i = 0; i < best && !listed; ++i)
                listed = shares[i].records_folder(path);
            if (listed) continue;
        }
        outcome.items.push_back(
            {std::move(path), hit.size, std::move(hit.relative_path), folders ? "folder" : "file"});
    }
}

// Holds the lock of every ready index (in one global order, so searches never deadlock)
// while `answer` runs; a folder whose index is not ready is walked before any lock is taken.
void with_trees(std::vector<Share*>& pending, std::size_t at, const std::string& query,
                const std::function<void()>& answer, const std::function<void(Share&)>& walk) {
    // Each pending folder has its tree or its walk by now, and the locks stay held until the
    // recursion unwinds.
    if (at == pending.size()) {
        answer();
        return;
    }
    Share& share = *pending[at];
    const bool read = share.index->read([&](const NameTree& tree) {
        share.tree = &tree;
        // Made inside the callback because it reads the tree, which needs the lock.
        share.marks.emplace(tree, query);
        with_trees(pending, at + 1, query, answer, walk);
    });
    // True means that the callback ran, and with it the rest of the recursion and the answer.
    // Going on would answer twice.
    if (read) return;
    // The index stopped answering meanwhile: this folder is walked after all.
    walk(share);
    // Locks taken for the folders before this one are still held, and the remaining ones nest
    // inside them as usual.
    with_trees(pending, at + 1, query, answer, walk);
}

}  // namespace

shares::SearchOutcome search_shares(const std::string& prepared_query,
                                    const FolderList& shared_folders, ShareIndexes& indexes) {
    std::vector<Share> shares(shared_folders.size());
    const auto walk = [&](Share& share) {
        share.index.reset();
        share.walked = shares::walk_shared_folder(prepared_query, share.folder);
    };
    std::vector<Share*> indexed;
    for (std::size_t i = 0; i < shared_folders.size(); ++i) {
        Share& share = shares[i];
        share.folder = shared_folders[i];
        share.index = indexes.find(share.folder);
        if (share.index && share.index->state() == ShareIndex::State::ready) {
            share.real_folder = shares::resolve_links(share.folder);
            indexed.push_back(&share);
        } else {
            walk(share);
        }
    }
    std::sort(indexed.begin(), indexed.end(),
              [](const Share* a, const Share* b) { return a->index.get() < b->index.get(); });

    shares::SearchOutcome outcome;
    with_trees(
        indexed, 0, prepared_query,
        [&] {
            gather(shares, true, outcome);
            gather(shares, false, outcome);
        },
        walk);
    outcome.found = outcome.items.size();
    if (outcome.items.size() > shares::max_results) outcome.items.resize(shares::max_results);
    return outcome;
}

}  // namespace zandrel::index
