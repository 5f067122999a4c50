#pragma once
// The folder inventory of one shared folder: at each visited folder its direct subfolders,
// then its files; subfolders visited depth first; the shared folder's own record last.
#include <string>
#include <vector>

#include "shares/shared_item.h"

namespace zandrel::sharing {

using FolderInventory = std::vector<SharedItem>;

// Logs "Folder does not exist: {path}" and returns nothing for a missing folder.
FolderInventory scan_folder(const std::string& folder_path);

// The last component of a folder path ("/a/Music/" gives "Music").
std::string folder_name(const std::string& folder_path);

}  // namespace zandrel::sharing
