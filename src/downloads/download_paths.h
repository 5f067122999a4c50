#pragma once
// Path rules of the downloader: base names of remote paths, the local name of a file, where a
// download writes, and where a folder's manifest entry may be written.
#include <filesystem>
#include <optional>
#include <string>

#include "downloads/chosen_folder.h"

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

// Where a queue entry's transfer writes: the folder chosen for it and, beneath it, the
// download's own name, the last component of local_path.
struct LocalTarget {
    std::filesystem::path folder;
    std::string name;
};
// Throws UnsafeName when that name is no safe component, so that an entry from an older
// version, which joined the peer's name to the chosen folder as it came, never writes there.
// An entry refused for its name when it was started has no local_path: the refusal names the
// peer's name again.
LocalTarget local_target_of(const std::string& local_path, const std::string& remote_path);

// The place of a folder entry beneath the chosen folder: the download's own folder, then the
// entry's components. Nothing when its relative path is refused (downloads/local_name.h).
std::optional<LocalPlace> entry_place(const LocalPlace& own, const std::string& relative_path);

}  // namespace zandrel::downloads
