/*
 * Opens a file for reading only where it really lies inside a shared folder. The share is first
 * found by comparing path text; the kernel is then asked to resolve the rest without leaving that
 * folder, and if it declines, the file is opened normally and its real location checked. The
 * result is a descriptor the caller must close, or -1 with errno set.
 */
#include "peer/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "peer/path_rule.h"

namespace zandrel::peer {
namespace {

// O_NONBLOCK keeps the open of a pipe from waiting for a writer, and O_NOCTTY keeps a terminal
// from becoming the process's controlling one.
constexpr int open_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Closes a descriptor on every way out unless released.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

std::string real_path_of(int fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // A result that fills the buffer may have been cut short, so it counts as unknown, and the
    // empty text makes the caller refuse the file.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
    return std::string(target, static_cast<std::size_t>(n));
}

bool openat2_refused(int error) {
    // EXDEV: the way leaves the folder or takes an absolute link; the rest: no usable openat2.
    return error == EXDEV || error == ENOSYS || error == EPERM || error == E2BIG;
}

int open_checked_by_real_path(const std::string& path, const std::string& real_folder) {
    // Opened first and checked afterwards: the check then concerns the very file that is handed
    // out, whatever happens to the name in between.
    Descriptor fd(::open(path.c_str(), open_flags));
    if (fd.get() < 0) return -1;
    const std::string real = real_path_of(fd.get());
    if (real.empty() || !is_within(real, real_folder, '/')) {
        errno = EACCES;
        return -1;
    }
    return fd.release();
}

int open_beneath(const std::string& path, const std::string& relative,
                 const std::string& real_folder) {
    Descriptor folder(::open(real_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return -1;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(open_flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder.get(), relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // Other errors, such as a missing file, are final. An absolute link that points back into the
    // share is declined by RESOLVE_BENEATH, yet passes the check by real path.
    if (!openat2_refused(errno)) return -1;
    return open_checked_by_real_path(path, real_folder);
}

}  // namespace

int open_beneath_share(const std::string& path, const FolderList& shared_folders) {
    const char sep = system_separator();
    const std::string normalized = normalize_path(path, sep);
    // Stands when no share contains the path; otherwise the error of the last share tried is
    // reported.
    int error = EACCES;
    for (const auto& shared : shared_folders) {
        const std::string folder = normalize_path(shared, sep);
        if (!is_within(normalized, folder, sep)) continue;
        // Links in the share's own path are resolved, so a share that is itself a link works, and
        // real paths can be compared with it.
        const std::string real_folder = resolve_links(shared);
        if (real_folder.empty()) continue;
        // For the share /srv/music, /srv/music/a/b.mp3 leaves a/b.mp3. The leading separator has
        // to go because RESOLVE_BENEATH refuses absolute paths, and the share itself becomes "."
        // because an empty path would not open.
        std::string relative = normalized.substr(folder.size());
        while (!relative.empty() && relative.front() == sep) relative.erase(0, 1);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        // GCC 12 at -O3 takes this one-character assignment for an overlapping copy and fails
        // the build under -Werror=restrict (GCC bug 105329); clang has no such warning.
        if (relative.empty()) relative = ".";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        const int fd = open_beneath(normalized, relative, real_folder);
        if (fd >= 0) return fd;
        // Shares may overlap, so a failure in one still leaves the others to be tried.
        error = errno;
    }
    errno = error;
    return -1;
}

}  // namespace zandrel::peer
