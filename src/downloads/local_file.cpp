/*
 * Writes one downloaded file through a descriptor opened beneath the chosen folder, and removes
 * what a folder download wrote. The constructor settles the length and the starting offset, write
 * goes on from there, and close reports the last failure. Removal shares none of that state and
 * works from a list of places.
 */
#include "downloads/local_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

#include "base/app_log.h"

namespace zandrel::downloads {
namespace {

[[noreturn]] void fail(int code, const std::filesystem::path& path) {
    throw std::runtime_error(fmt::format("{}: '{}'", std::strerror(code), path.string()));
}

}  // namespace

void remove_folder_download(const FolderTargets& targets) {
    // With no folder of its own, nothing is deleted, not even the listed files.
    if (targets.own.empty()) return;
    const auto chosen = ChosenFolder::existing(targets.chosen);
    if (!chosen) return;
    std::set<LocalPlace> folders{targets.own};
    for (const auto& file : targets.files) {
        if (!chosen->remove_file(file))
            log::warning("Could not delete {}: {}", chosen->path_of(file).string(),
                         std::strerror(errno));
        // The file's own name is left out: with own {"a"} and file {"a","b","c"}, depth takes only
        // 2 and adds {"a","b"}.
        for (std::size_t depth = targets.own.size() + 1; depth < file.size(); ++depth)
            folders.emplace(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(depth));
    }
    // Deepest first, so that a folder's emptied subfolders are gone before it is tried.
    std::vector<LocalPlace> order(folders.begin(), folders.end());
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& folder : order) chosen->remove_empty_folder(folder);
}

LocalFile::LocalFile(const ChosenFolder& folder, const LocalPlace& place, std::uint64_t keep_bytes)
    : path_(folder.path_of(place)),
      fd_(folder.open_file(place, O_WRONLY | O_CREAT | (keep_bytes == 0 ? O_TRUNC : 0))) {
    if (keep_bytes == 0) return;
    const auto keep = static_cast<off_t>(keep_bytes);
    // A fresh descriptor starts at offset 0, so without the seek the first write would overwrite
    // the kept bytes.
    if (::ftruncate(fd_.get(), keep) != 0 || ::lseek(fd_.get(), keep, SEEK_SET) != keep)
        fail(errno, path_);
}

void LocalFile::write(const char* data, std::size_t len) {
    while (len > 0) {
        // The kernel may take fewer bytes than asked, hence the loop.
        const ssize_t n = ::write(fd_.get(), data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, path_);
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

void LocalFile::close() {
    if (!fd_) return;
    if (::close(fd_.release()) != 0) fail(errno, path_);
}

}  // namespace zandrel::downloads
