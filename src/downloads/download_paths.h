#pragma once
// Path rules of the downloader: base names of remote paths and where a folder's manifest
// entry may be written.
#include <filesystem>
#include <optional>
#include <string>

namespace zandrel::downloads {

// The last component of a path ("a/b/c.txt" -> "c.txt"); the path itself when it has no "/".
std::string base_name(const std::string& path);

// Joins the local folder with a manifest entry's relative path, "\" or "/" separated, and
// normalises it lexically. Nothing when the result would not lie strictly beneath the folder
// (absolute paths, a drive letter, ".." climbing out, a NUL byte), so such an entry is never
// written.
std::optional<std::filesystem::path> entry_target(const std::filesystem::path& folder,
                                                  const std::string& relative_path);

}  // namespace zandrel::downloads
