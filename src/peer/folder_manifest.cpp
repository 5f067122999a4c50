/*
 * Lists the files beneath a folder by a recursive walk that carries two paths along, the one on
 * this peer and the one relative to the requested folder. Each level reads its folder whole, adds
 * its files and only then descends.
 */
#include "peer/folder_manifest.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/app_log.h"
#include "shares/directory_listing.h"
#include "shares/path_rule.h"

namespace zandrel::peer {
namespace {

void walk(const std::string& folder, const std::string& relative, const FolderList& shared,
          std::vector<ManifestEntry>& out) {
    // Filled in an inner scope so that the directory object is gone before the recursion, instead
    // of one staying alive for each level of a deep tree.
    std::vector<shares::DirectoryEntry> entries;
    {
        auto dir = shares::OpenDirectory::open(folder);
        if (!dir) return;  // an unreadable folder contributes nothing, as in any walk
        entries = dir->read_entries();
        for (auto& e : entries)
            if (e.kind == shares::DirectoryEntry::Kind::file) dir->fill_size(e);
    }
    // These point into entries, which must not grow or be reordered from here on.
    std::vector<const shares::DirectoryEntry*> subfolders;
    for (const auto& e : entries) {
        if (e.kind == shares::DirectoryEntry::Kind::directory) {
            subfolders.push_back(&e);
            continue;
        }
        if (e.kind != shares::DirectoryEntry::Kind::file) continue;
        const std::string path = shares::join_path(folder, e.name);
        // Ends the whole manifest, not just this entry, since the reply announces a length for
        // each file.
        if (!e.size) throw std::runtime_error(fmt::format("Cannot read the length of '{}'", path));
        if (!e.is_regular) continue;
        if (e.is_link && !shares::is_access_granted(path, shared)) {
            log::warning("Access denied for: {}", path);
            continue;
        }
        out.push_back({path, relative.empty() ? e.name : shares::join_path(relative, e.name),
                       *e.size, e.modified_ns});
    }
    for (const auto* sub : subfolders)
        walk(shares::join_path(folder, sub->name),
             relative.empty() ? sub->name : shares::join_path(relative, sub->name), shared, out);
}

}  // namespace

std::vector<ManifestEntry> build_manifest(const std::string& folder_path,
                                          const FolderList& shared_folders) {
    std::vector<ManifestEntry> out;
    // The access rule is not applied to folder_path here; the caller checks it first, as
    // handle_request does.
    walk(folder_path, {}, shared_folders, out);
    return out;
}

}  // namespace zandrel::peer
