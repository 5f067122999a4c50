#pragma once
// The manifest of a folder reply: every file anywhere beneath the folder, in the order of a
// top-down walk (the folder's own files as the file system lists them, then each subfolder in
// turn), with its length and modification time when the manifest is built.
#include <cstdint>
#include <string>
#include <vector>

#include "settings/client_state.h"

namespace zandrel::peer {

struct ManifestEntry {
    std::string path;           // the file's path on this peer
    std::string relative_path;  // beneath the requested folder, system separators
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
};

// Walks `folder_path` without following folder links. A file that is a link is listed only
// when the access rule grants its target; special files (pipes, devices) are left out,
// because they have no length to announce. Throws when a listed file's length cannot be read.
std::vector<ManifestEntry> build_manifest(const std::string& folder_path,
                                          const FolderList& shared_folders);

}  // namespace zandrel::peer
