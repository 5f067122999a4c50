#include "peer/folder_manifest.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/app_log.h"
#include "peer/directory_listing.h"
#include "peer/path_rule.h"

namespace zandrel::peer {
namespace {

void walk(const std::string& folder, const std::string& relative, const FolderList& shared,
          std::vector<ManifestEntry>& out) {
    std::vector<DirectoryEntry> entries;
    {
        auto dir = OpenDirectory::open(folder);
        if (!dir) return;  // an unreadable folder contributes nothing, as in any walk
        entries = dir->read_entries();
        for (auto& e : entries)
            if (e.kind == DirectoryEntry::Kind::file) dir->fill_size(e);
    }
    std::vector<const DirectoryEntry*> subfolders;
    for (const auto& e : entries) {
        if (e.kind == DirectoryEntry::Kind::directory) {
            subfolders.push_back(&e);
            continue;
        }
        if (e.kind != DirectoryEntry::Kind::file) continue;
        const std::string path = join_path(folder, e.name);
        if (!e.size) throw std::runtime_error(fmt::format("Cannot read the length of '{}'", path));
        if (!e.is_regular) continue;
        if (e.is_link && !is_access_granted(path, shared)) {
            log::warning("Access denied for: {}", path);
            continue;
        }
        out.push_back({path, relative.empty() ? e.name : join_path(relative, e.name), *e.size,
                       e.modified_ns});
    }
    for (const auto* sub : subfolders)
        walk(join_path(folder, sub->name),
             relative.empty() ? sub->name : join_path(relative, sub->name), shared, out);
}

}  // namespace

std::vector<ManifestEntry> build_manifest(const std::string& folder_path,
                                          const FolderList& shared_folders) {
    std::vector<ManifestEntry> out;
    walk(folder_path, {}, shared_folders, out);
    return out;
}

}  // namespace zandrel::peer
