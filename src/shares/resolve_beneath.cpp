/*
 * Wraps the openat2 call and the ownership of descriptors, and supplies the parts of a fallback
 * for when that call is unusable. openat2_missing picks out the errors that justify the fallback,
 * real_path_of reads where an opened descriptor leads, and real_path_within compares that with the
 * folder.
 */
#include "shares/resolve_beneath.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace zandrel {

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int openat2_from(int dir_fd, const char* path, std::uint64_t flags, std::uint64_t mode,
                 std::uint64_t resolve) {
    open_how how{};
    how.flags = flags;
    how.mode = mode;
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, dir_fd, path, &how, sizeof how));
}

bool openat2_missing(int error) { return error == ENOSYS || error == EPERM || error == E2BIG; }

std::string real_path_of(int fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // readlink adds no terminator and does not report a cut, so a result that fills the buffer is
    // treated as cut.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
    return std::string(target, static_cast<std::size_t>(n));
}

bool real_path_within(std::string_view path, std::string_view folder) {
    // An empty folder, as real_path_of returns on failure, would otherwise be a prefix of every
    // path.
    if (folder.empty() || !path.starts_with(folder)) return false;
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace zandrel
