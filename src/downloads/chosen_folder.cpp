/*
 * Opens, creates and removes files and folders below one chosen folder, without following symbolic
 * links beneath it or leaving it. The folder is held as a descriptor, and later operations start
 * from that descriptor, not from its path. walk() descends one component at a time through step(),
 * and both record the cause of a failure in a Failure. Operations that throw turn it into
 * LinkInTheWay or a system error through fail(); the others answer with an empty or false result.
 */
#include "downloads/chosen_folder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/visible_text.h"

namespace zandrel::downloads {
namespace {

constexpr mode_t file_mode = 0644;
constexpr mode_t folder_mode = 0755;
// O_PATH needs no read permission on the folder itself, and such a descriptor still serves as the
// starting point of the *at calls.
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// Neither a FIFO nor a terminal left in a file's place may hold a transfer up.
constexpr int file_flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::string joined(const LocalPlace& place) {
    std::string out;
    for (const auto& component : place) {
        if (!out.empty()) out += '/';
        out += component;
    }
    return out;
}

bool is_link(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

[[noreturn]] void fail_at(int code, const std::filesystem::path& path) {
    throw std::runtime_error(fmt::format("{}: '{}'", std::strerror(code), path.string()));
}

Descriptor open_folder(const std::filesystem::path& folder) {
    return Descriptor(::open(folder.empty() ? "." : folder.c_str(), folder_flags));
}

}  // namespace

LinkInTheWay::LinkInTheWay(const LocalPlace& place)
    : std::runtime_error("Not written through a link: " + visible_text(joined(place))) {}

// real_path_ is computed from the member fd_, as the parameter fd has been moved from; fd_ must
// therefore be declared before real_path_.
ChosenFolder::ChosenFolder(std::filesystem::path folder, Descriptor fd)
    : path_(std::move(folder)), fd_(std::move(fd)), real_path_(real_path_of(fd_.get())) {}

// An empty path creates nothing and stands for the current directory, which open_folder() opens as
// ".".
ChosenFolder::ChosenFolder(std::filesystem::path folder) : path_(std::move(folder)) {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::create_directories(path_, ec);
    if (ec) fail_at(ec.value(), path_);
    fd_ = open_folder(path_);
    if (!fd_) fail_at(errno, path_);
    real_path_ = real_path_of(fd_.get());
}

std::optional<ChosenFolder> ChosenFolder::existing(std::filesystem::path folder) {
    Descriptor fd = open_folder(folder);
    if (!fd) return std::nullopt;
    return ChosenFolder(std::move(folder), std::move(fd));
}

std::filesystem::path ChosenFolder::path_of(const LocalPlace& place) const {
    std::filesystem::path path = path_;
    for (const auto& component : place) path /= component;
    return path;
}

Descriptor ChosenFolder::step(int dir, const std::string& name, int flags, mode_t mode,
                              Failure& failure) const {
    int fd = openat2_from(dir, name.c_str(), static_cast<std::uint64_t>(flags), mode,
                          RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
    if (fd < 0 && openat2_missing(errno)) {
        // O_NOFOLLOW refuses a link in the name's place but would let ".." through, so the opened
        // descriptor's real path is compared with the chosen folder's. errno is set only after the
        // close, which could overwrite it.
        fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW, mode);
        if (fd >= 0 && !real_path_within(real_path_of(fd), real_path_)) {
            ::close(fd);
            fd = -1;
            // An unreadable /proc leaves the step unchecked: refused, but not as a link.
            errno = real_path_.empty() ? EACCES : EXDEV;
        }
    }
    if (fd >= 0) return Descriptor(fd);
    // Saved first, because the fstatat in is_link() may change errno.
    failure.code = errno;
    // Opening a link with O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR, just as a plain file
    // does, so the name itself is looked at to tell them apart.
    failure.link = failure.code == ELOOP || failure.code == EXDEV || is_link(dir, name);
    return {};
}

// Opens the first depth components of place and returns the last of them: for a/b/c.txt with depth
// 2 it opens a, then b, and returns b. failure.depth counts the components up to the failing one,
// so that fail() can name it.
Descriptor ChosenFolder::walk(const LocalPlace& place, std::size_t depth, bool create,
                              Failure& failure) const {
    if (depth == 0) {
        // A duplicate, since the caller closes what it receives and fd_ must stay open.
        Descriptor dir(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
        if (!dir) failure.code = errno;
        return dir;
    }
    Descriptor dir;
    int at = fd_.get();
    for (std::size_t i = 0; i < depth; ++i) {
        failure.depth = i + 1;
        Descriptor next = step(at, place[i], folder_flags, 0, failure);
        // Made only when missing: mkdirat never follows a link in the name's place, and the
        // step after it refuses one that took the place meanwhile.
        if (!next && create && failure.code == ENOENT) {
            // EEXIST is no failure: something else made the name since the first step, and the
            // second step decides whether it is a usable folder.
            if (::mkdirat(at, place[i].c_str(), folder_mode) != 0 && errno != EEXIST) {
                failure = {errno, false, i + 1};
                return {};
            }
            next = step(at, place[i], folder_flags, 0, failure);
        }
        if (!next) return {};
        // The move closes the parent folder, which is no longer needed once next is open; at only
        // borrows from dir and must be refreshed right after.
        dir = std::move(next);
        at = dir.get();
    }
    return dir;
}

void ChosenFolder::fail(const Failure& failure, const LocalPlace& place) const {
    if (failure.link) throw LinkInTheWay(place);
    // Names only the part that failed: depth 1 in a/b/c.txt reports the chosen folder followed by
    // a.
    fail_at(failure.code,
            path_of(LocalPlace(place.begin(),
                               place.begin() + static_cast<std::ptrdiff_t>(failure.depth))));
}

void ChosenFolder::make_folders(const LocalPlace& place) const {
    Failure failure;
    if (!walk(place, place.size(), true, failure)) fail(failure, place);
}

// place needs at least one component, the file name. With O_CREAT, missing folders on the way are
// made too.
Descriptor ChosenFolder::open_file(const LocalPlace& place, int flags) const {
    Failure failure;
    const bool create = (flags & O_CREAT) != 0;
    const Descriptor dir = walk(place, place.size() - 1, create, failure);
    if (!dir) fail(failure, place);
    failure.depth = place.size();
    // The mode is 0 without O_CREAT because openat2 rejects any other mode there with EINVAL.
    Descriptor file =
        step(dir.get(), place.back(), flags | file_flags, create ? file_mode : 0, failure);
    if (!file) fail(failure, place);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) fail_at(errno, path_of(place));
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error(fmt::format("Not a regular file: '{}'", path_of(place).string()));
    return file;
}

// Unlike open_file() this never throws: a missing file, a link on the way and anything but a
// regular file all give an empty descriptor.
Descriptor ChosenFolder::open_existing_file(const LocalPlace& place) const {
    Failure failure;
    const Descriptor dir = walk(place, place.size() - 1, false, failure);
    if (!dir) return {};
    Descriptor file = step(dir.get(), place.back(), O_RDONLY | file_flags, 0, failure);
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return file;
}

// A link to a folder does not count as one, as the last component is not followed.
bool ChosenFolder::holds_folder(const LocalPlace& place) const {
    Failure failure;
    const Descriptor dir = walk(place, place.size() - 1, false, failure);
    struct stat st {};
    return dir && ::fstatat(dir.get(), place.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode);
}

// A file that is already gone, or whose parent folder is missing, counts as removed.
bool ChosenFolder::remove_file(const LocalPlace& place) const {
    Failure failure;
    const Descriptor dir = walk(place, place.size() - 1, false, failure);
    if (!dir) {
        // Puts back the cause walk() recorded, so that errno describes the failure when false is
        // returned.
        errno = failure.code;
        return failure.code == ENOENT;
    }
    return ::unlinkat(dir.get(), place.back().c_str(), 0) == 0 || errno == ENOENT;
}

void ChosenFolder::remove_empty_folder(const LocalPlace& place) const {
    Failure failure;
    const Descriptor dir = walk(place, place.size() - 1, false, failure);
    // Only an empty folder goes; one that is not, or a link in its place, stays.
    if (dir) ::unlinkat(dir.get(), place.back().c_str(), AT_REMOVEDIR);
}

}  // namespace zandrel::downloads
