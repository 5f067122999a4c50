#pragma once
// A local file written by a transfer, beneath the folder chosen for it: created (with the
// folders on its way) or emptied, or kept up to a length to go on from there, then filled piece
// by piece. Failures throw LinkInTheWay, or std::runtime_error with the system's text and the
// path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "downloads/chosen_folder.h"
#include "shares/resolve_beneath.h"

namespace zandrel::downloads {

class LocalFile {
  public:
    // keep_bytes 0: the file starts empty; else its first keep_bytes stay and writing goes
    // on after them.
    LocalFile(const ChosenFolder& folder, const LocalPlace& place, std::uint64_t keep_bytes = 0);

    void write(const char* data, std::size_t len);
    // Closes and reports a failure the kernel held back until now.
    void close();

  private:
    std::filesystem::path path_;
    Descriptor fd_;
};

// What a folder download writes: the folder chosen for it, its own folder beneath, and the
// places of the manifest's entries that it may write.
struct FolderTargets {
    std::filesystem::path chosen;
    LocalPlace own;
    std::vector<LocalPlace> files;
};

// Deletes the files a cancelled folder download wrote, then the folders on their way that are
// left empty, deepest first, and the download's own folder when nothing else is in it. What
// was there before and is not named stays. A file that cannot be deleted is logged.
void remove_folder_download(const FolderTargets& targets);

}  // namespace zandrel::downloads
