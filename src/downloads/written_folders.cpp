/*
 * Turns a folder manifest into the list of local files the download writes, filed under its id,
 * and hands that list out once before dropping it.
 */
#include "downloads/written_folders.h"

namespace zandrel::downloads {

void WrittenFolders::remember(DownloadId id, const LocalTarget& target,
                              const FolderManifest& manifest) {
    FolderTargets targets{target.folder, {target.name}, {}};
    // An entry for which entry_place yields nothing is left out and so never appears in what take
    // returns.
    for (const auto& entry : manifest.files)
        if (auto place = entry_place(targets.own, entry.relative_path))
            targets.files.push_back(std::move(*place));
    std::lock_guard lock(mutex_);
    written_[id] = std::move(targets);
}

bool WrittenFolders::contains(DownloadId id) const {
    std::lock_guard lock(mutex_);
    return written_.contains(id);
}

FolderTargets WrittenFolders::take(DownloadId id) {
    std::lock_guard lock(mutex_);
    const auto it = written_.find(id);
    if (it == written_.end()) return {};
    auto targets = std::move(it->second);
    written_.erase(it);
    return targets;
}

}  // namespace zandrel::downloads
