/*
 * Answers a search by walking the shared folders depth first, collecting the matches and then
 * ranking them. SharedFolderWalk::visit records matches on the way down and returns byte totals on
 * the way up, which fill in the sizes of the folders recorded. search_shared_folders runs its
 * walks over one list and one set of seen folder paths and cuts the ranked result, while
 * walk_shared_folder ranks a single share uncut. Queries must have gone through prepare_query,
 * since names are lowered before the comparison and the query is not.
 */
#include "shares/share_walk.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "base/app_log.h"
#include "shares/directory_listing.h"
#include "shares/path_rule.h"

namespace zandrel::shares {
namespace {

bool is_ascii(std::string_view text) {
    // Every byte of a multi-byte UTF-8 character is 0x80 or above; the cast keeps such bytes from
    // comparing as negative where char is signed.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_blank(QChar c) { return c.isSpace(); }

}  // namespace

bool link_inside(const std::string& path, const std::string& real_share) {
    const std::string real = resolve_links(path);
    // The check on real_share matters as much as the one on real: is_within accepts an empty
    // folder for a path that starts with the separator, so an unresolved share would admit such
    // targets.
    return !real.empty() && !real_share.empty() && is_within(real, real_share, system_separator());
}

// Walked without following folder links.
std::int64_t folder_size(const std::string& folder, const std::string& real_share) {
    std::vector<DirectoryEntry> entries;
    std::int64_t total = 0;
    {
        // The block ends the life of `dir` before the recursion below, so the walk does not hold
        // one OpenDirectory for each level of depth.
        auto dir = OpenDirectory::open(folder);
        if (!dir) return 0;
        entries = dir->read_entries();
        for (auto& e : entries) {
            if (e.kind != DirectoryEntry::Kind::file) continue;
            dir->fill_size(e);
            if (e.size && (!e.is_link || link_inside(join_path(folder, e.name), real_share)))
                total += *e.size;
        }
    }
    for (const auto& e : entries)
        if (e.kind == DirectoryEntry::Kind::directory)
            total += folder_size(join_path(folder, e.name), real_share);
    return total;
}

namespace {

struct Found {
    bool is_folder = false;
    std::string key;  // relative path, lower-cased
    // Position in the found list when added; it breaks ties between equal keys.
    std::size_t order = 0;
    std::size_t share = 0;
    std::string relative_path;
    std::int64_t size = 0;
};

class SharedFolderWalk {
  public:
    SharedFolderWalk(const std::string& query, const std::string& share, std::size_t share_index,
                     std::vector<Found>& found, std::unordered_set<std::string>& seen_folders)
        : query_(query),
          share_(share),
          share_index_(share_index),
          real_share_(resolve_links(share)),
          found_(found),
          seen_folders_(seen_folders) {}

    void run() { visit(share_, {}, nullptr); }

  private:
    bool matches(const std::string& name) const {
        // An empty query matches every name, so it lists everything beneath the share.
        return query_.empty() || lower_text(name).find(query_) != std::string::npos;
    }

    // A link is listed only when it leads to somewhere inside the shared folder.
    bool link_allowed(const std::string& path) const { return link_inside(path, real_share_); }

    // Visits one folder; returns the total length of the files beneath it. `sizes_needed`
    // is set when an enclosing folder matched, so every file beneath counts towards it.
    std::int64_t visit(const std::string& folder, const std::string& relative,
                       const bool* sizes_needed) {
        // Inside a matched folder the length of every file is needed, not just of matching ones.
        // For the query "doc", a folder "docs" holding "a.txt" of 10 bytes and "sub/c.txt" of 5
        // has no matching file, yet its record must say 15. When this is false the returned total
        // may be partial, but then no folder record uses it.
        const bool need_all = sizes_needed && *sizes_needed;
        std::vector<DirectoryEntry> entries;
        std::vector<char> file_matches;
        {
            auto dir = OpenDirectory::open(folder);
            if (!dir) return 0;  // unreadable folders are skipped silently
            entries = dir->read_entries();
            file_matches.resize(entries.size(), 0);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                auto& e = entries[i];
                if (e.kind != DirectoryEntry::Kind::file) continue;
                file_matches[i] = matches(e.name) ? 1 : 0;
                if (file_matches[i] || need_all) dir->fill_size(e);
            }
        }

        std::int64_t total = 0;
        struct Pending {
            std::size_t entry;
            // An index rather than a pointer, because found_ grows during the recursion and may
            // move its records.
            std::optional<std::size_t> record;  // the folder's record, its size filled below
        };
        std::vector<Pending> subfolders;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            if (e.kind == DirectoryEntry::Kind::file) continue;
            const bool real = e.kind == DirectoryEntry::Kind::directory;
            Pending p{i, std::nullopt};
            if (matches(e.name)) {
                std::string path = join_path(folder, e.name);
                // The insert comes last, so a refused link leaves no trace in the set. If "/s" and
                // "/s/a" are both shared, "/s/a/docs" is recorded by the first walk and not by the
                // second, which still descends into it and lists its files again.
                if ((real || link_allowed(path)) && seen_folders_.insert(path).second) {
                    p.record = add(true, child(relative, e.name), 0);
                    // A linked folder is not walked, so its size needs a walk of its own.
                    if (!real) found_[*p.record].size = folder_size(path, real_share_);
                }
            }
            if (real) subfolders.push_back(p);
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            // A file without a known size is neither listed nor counted, even when its name
            // matches.
            if (e.kind != DirectoryEntry::Kind::file || !e.size) continue;
            // Links are resolved just where the file would be listed or its length counted, which
            // spares the lookup for the others.
            if (e.is_link && (file_matches[i] || need_all) &&
                !link_allowed(join_path(folder, e.name)))
                continue;
            total += *e.size;
            if (file_matches[i]) add(false, child(relative, e.name), *e.size);
        }
        for (const auto& p : subfolders) {
            const auto& e = entries[p.entry];
            // The need is inherited: once a folder is recorded, all levels beneath it read every
            // file's size.
            const bool need = need_all || p.record.has_value();
            const std::int64_t size =
                visit(join_path(folder, e.name), child(relative, e.name), &need);
            if (p.record) found_[*p.record].size = size;
            total += size;
        }
        return total;
    }

    static std::string child(const std::string& relative, const std::string& name) {
        return relative.empty() ? name : join_path(relative, name);
    }

    // The returned index stays valid during the walk because records are only appended; sorting
    // starts after the walks end.
    std::size_t add(bool is_folder, std::string relative, std::int64_t size) {
        Found f;
        f.is_folder = is_folder;
        f.key = lower_text(relative);
        f.order = found_.size();
        f.share = share_index_;
        f.relative_path = std::move(relative);
        f.size = size;
        found_.push_back(std::move(f));
        return found_.size() - 1;
    }

    // The query, the list and the set are held by reference, so the caller's objects must outlive
    // the walk.
    const std::string& query_;
    std::string share_;
    std::size_t share_index_;
    std::string real_share_;
    std::vector<Found>& found_;
    std::unordered_set<std::string>& seen_folders_;
};

bool found_before(const Found& a, const Found& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    if (a.key != b.key) return a.key < b.key;
    // Neither std::sort nor std::partial_sort is stable, so this comparison supplies the
    // stability. "B.txt" and "b.txt" in one folder share the key "b.txt" and stay in the order
    // they were added.
    return a.order < b.order;
}

}  // namespace

std::string lower_text(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toLower()
        .toStdString();
}

std::string prepare_query(std::string_view raw_query) {
    // Trimming works on QChar rather than bytes, so blanks outside ASCII are stripped too. A query
    // of blanks alone ends up empty and therefore matches every name.
    const QString lowered = QString::fromStdString(lower_text(raw_query));
    qsizetype begin = 0, end = lowered.size();
    while (begin < end && is_blank(lowered[begin])) ++begin;
    while (end > begin && is_blank(lowered[end - 1])) --end;
    return lowered.mid(begin, end - begin).toStdString();
}

SearchOutcome search_shared_folders(const std::string& prepared_query,
                                    const FolderList& shared_folders) {
    std::vector<Found> found;
    std::unordered_set<std::string> seen_folders;
    for (std::size_t i = 0; i < shared_folders.size(); ++i) {
        // Caught for each share, so one that throws does not stop the rest; what it had already
        // recorded stays in the result.
        try {
            SharedFolderWalk(prepared_query, shared_folders[i], i, found, seen_folders).run();
        } catch (const std::exception& e) {
            log::error("Error searching folder {}: {}", shared_folders[i], e.what());
        }
    }

    // The first 500 of a stable sort: folders first, then by lower-cased relative path, ties
    // in the order found.
    const std::size_t keep = std::min(found.size(), max_results);
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(),
                      found_before);

    SearchOutcome outcome;
    // Taken before the cut: with 1200 matches, found is 1200 and items holds 500.
    outcome.found = found.size();
    outcome.items.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) {
        auto& f = found[i];
        // Braced initialisers are evaluated left to right, so join_path reads relative_path before
        // the later element moves it away. Reordering the fields of SharedItem could break this.
        outcome.items.push_back({join_path(shared_folders[f.share], f.relative_path), f.size,
                                 std::move(f.relative_path), f.is_folder ? "folder" : "file"});
    }
    return outcome;
}

WalkedShare walk_shared_folder(const std::string& prepared_query, const std::string& share) {
    std::vector<Found> found;
    WalkedShare walked;
    try {
        // The set starts empty, so no folder is skipped on account of another share, and the walk
        // leaves its recorded folder paths there for the caller.
        SharedFolderWalk(prepared_query, share, 0, found, walked.folder_paths).run();
    } catch (const std::exception& e) {
        log::error("Error searching folder {}: {}", share, e.what());
    }
    std::sort(found.begin(), found.end(), found_before);
    walked.records.reserve(found.size());
    for (auto& f : found)
        walked.records.push_back(
            {f.is_folder, std::move(f.key), std::move(f.relative_path), f.size});
    return walked;
}

wire::Json search_reply(const std::vector<SharedItem>& items) {
    // Created as an array, so a search without hits still sends an empty list.
    wire::Json files = wire::Json::array();
    for (const auto& item : items)
        files.push_back(wire::Json{{"path", item.path},
                                   {"size", item.size},
                                   {"relative_path", item.relative_path},
                                   {"type", item.type}});
    return wire::Json{{"status", "success"}, {"files", std::move(files)}};
}

}  // namespace zandrel::shares
