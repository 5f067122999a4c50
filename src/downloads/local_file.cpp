/*
 * Writes a download through a POSIX descriptor and clears up after a cancelled folder download.
 * The constructor opens and positions the file, write() goes on from there, and close() reports a
 * late error, which the destructor would swallow. Opening, writing and creating folders throw
 * through fail(); removal carries on past failures.
 */
#include "downloads/local_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/app_log.h"

namespace zandrel::downloads {
namespace {

[[noreturn]] void fail(int code, const std::filesystem::path& path) {
    throw std::runtime_error(fmt::format("{}: '{}'", std::strerror(code), path.string()));
}

}  // namespace

void create_folders(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) fail(ec.value(), folder);
}

void remove_folder_download(const std::filesystem::path& folder,
                            const std::vector<std::filesystem::path>& files) {
    std::error_code ec;
    for (const auto& file : files) {
        // A file already gone gives false with no error code, so it is passed over without a
        // warning.
        if (!std::filesystem::remove(file, ec) && ec)
            log::warning("Could not delete {}: {}", file.string(), ec.message());
    }
    // Deepest first, so that a folder's emptied subfolders are gone before it is tried.
    std::vector<std::filesystem::path> folders;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, and remove() would delete a link even if its target holds
        // files, so links are left out.
        if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end(),
              [](const auto& a, const auto& b) { return a.native().size() > b.native().size(); });
    folders.push_back(folder);
    for (const auto& f : folders) std::filesystem::remove(f, ec);  // only empty ones go
}

LocalFile::LocalFile(const std::filesystem::path& path, std::uint64_t keep_bytes) : path_(path) {
    create_folders(path.parent_path());
    const int truncate = keep_bytes == 0 ? O_TRUNC : 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | truncate | O_CLOEXEC, 0644);
    if (fd_ < 0) fail(errno, path_);
    if (keep_bytes == 0) return;
    const auto keep = static_cast<off_t>(keep_bytes);
    if (::ftruncate(fd_, keep) != 0 || ::lseek(fd_, keep, SEEK_SET) != keep) {
        // Saved because ::close may overwrite errno; the destructor does not run after a throwing
        // constructor, so the descriptor is closed here.
        const int code = errno;
        ::close(fd_);
        fd_ = -1;
        fail(code, path_);
    }
}

LocalFile::~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
}

void LocalFile::write(const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd_, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, path_);
        }
        // The kernel may take less than asked: 100 of 256 bytes leaves 156 for the next round.
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

void LocalFile::close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Cleared first, so that the destructor does not close the same number again after a failure.
    fd_ = -1;
    if (::close(fd) != 0) fail(errno, path_);
}

}  // namespace zandrel::downloads
