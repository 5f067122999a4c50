/*
 * Opens a file for reading only if it really lies inside a shared folder. The path is matched to a
 * share by its text, then opened relative to that share's resolved folder with openat2, so the
 * kernel itself enforces the boundary. Where openat2 is unavailable or refuses the way, the file
 * is opened normally and its real path compared with the folder. Callers get a descriptor they
 * own, or -1 with errno set.
 */
#include "shares/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>

#include <cerrno>
#include <string>

#include "shares/path_rule.h"
#include "shares/resolve_beneath.h"

namespace zandrel::shares {
namespace {

// O_NONBLOCK keeps the open from hanging on a pipe that has no writer, and O_NOCTTY keeps a
// terminal from becoming the controlling one.
constexpr int open_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

bool openat2_refused(int error) {
    // EXDEV: the way leaves the folder or takes an absolute link; the rest: no usable openat2.
    return error == EXDEV || openat2_missing(error);
}

int open_checked_by_real_path(const std::string& path, const std::string& real_folder) {
    Descriptor fd(::open(path.c_str(), open_flags));
    if (!fd) return -1;
    // The check follows the open and asks about the descriptor itself, so it concerns the very
    // file that is returned, even if the path is changed meanwhile.
    if (!real_path_within(real_path_of(fd.get()), real_folder)) {
        errno = EACCES;
        return -1;
    }
    // release gives up ownership; otherwise the Descriptor would close the file on return.
    return fd.release();
}

int open_beneath(const std::string& path, const std::string& relative,
                 const std::string& real_folder) {
    const Descriptor folder(::open(real_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return -1;
    const int fd = openat2_from(folder.get(), relative.c_str(), open_flags, 0,
                                RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0) return fd;
    // Other errors, such as a missing file, are final. EXDEV earns a second look because an
    // absolute link may still end inside the folder.
    if (!openat2_refused(errno)) return -1;
    return open_checked_by_real_path(path, real_folder);
}

}  // namespace

int open_beneath_share(const std::string& path, const FolderList& shared_folders) {
    const char sep = system_separator();
    const std::string normalized = normalize_path(path, sep);
    // This stays the answer when no share contains the path.
    int error = EACCES;
    for (const auto& shared : shared_folders) {
        const std::string folder = normalize_path(shared, sep);
        if (!is_within(normalized, folder, sep)) continue;
        const std::string real_folder = resolve_links(shared);
        if (real_folder.empty()) continue;
        // With the share "/srv/music", the path "/srv/music/a.ogg" leaves "/a.ogg" and then
        // "a.ogg". The leading separator has to go, since RESOLVE_BENEATH refuses absolute paths.
        std::string relative = normalized.substr(folder.size());
        while (!relative.empty() && relative.front() == sep) relative.erase(0, 1);
        // Not `relative = "."`: GCC 12 at -O3 takes that one-character assignment for an
        // overlapping copy and fails the Release build under -Werror=restrict (GCC bug 105329).
        if (relative.empty()) relative.push_back('.');
        const int fd = open_beneath(normalized, relative, real_folder);
        if (fd >= 0) return fd;
        // Saved at once, because work on the next share may overwrite errno; the last failure is
        // the one reported.
        error = errno;
    }
    errno = error;
    return -1;
}

}  // namespace zandrel::shares
