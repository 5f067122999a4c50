#pragma once
// Path rules of the downloader: base names of remote paths, the local name of a file, and where
// a folder's manifest entry may be written.
#include <filesystem>
#include <optional>
#include <string>

namespace zandrel::downloads {

// The last component of a path ("a/b/c.txt" -> "c.txt"); the path itself when it has no "/".
std::string base_name(const std::string& path);

// The path chosen in the Save File As box, with the remote name's own bytes in place of the
// name the box proposed when the user kept it. A name that is not UTF-8 is proposed with U+FFFD
// and the box gives back only text, so keeping it would otherwise save under other bytes than
// a folder download of the same file. A file already there under those bytes keeps them, and
// the download takes the chosen name.
std::string save_path_keeping_remote_name(const std::string& chosen,
                                          const std::string& remote_name);

// Joins the local folder with a manifest entry's relative path, "\" or "/" separated, and
// normalises it lexically. Nothing when the result would not lie strictly beneath the folder
// (absolute paths, a drive letter, ".." climbing out, a NUL byte), so such an entry is never
// written.
std::optional<std::filesystem::path> entry_target(const std::filesystem::path& folder,
                                                  const std::string& relative_path);

}  // namespace zandrel::downloads
