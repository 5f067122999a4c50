/*
 * Lists one folder and looks up its entries' lengths through an open descriptor. open yields the
 * descriptor, read_entries classifies the names, and fill_size later adds the length of plain
 * entries the listing did not need to stat. An entry's sized flag joins the two steps: once it is
 * set, no further lookup is made, even if the first one failed.
 */
#include "shares/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shares/path_rule.h"

namespace zandrel::shares {
namespace {

void take_stat(DirectoryEntry& e, const struct stat& st) {
    e.sized = true;
    e.size = static_cast<std::int64_t>(st.st_size);
    e.is_regular = S_ISREG(st.st_mode);
    e.modified_ns = modified_ns_of(st);
}

}  // namespace

std::optional<OpenDirectory> OpenDirectory::open(const std::string& path) {
    // O_DIRECTORY makes the open fail for anything but a folder, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return OpenDirectory(fd);
}

OpenDirectory::~OpenDirectory() {
    // A moved-from object holds -1, so the descriptor is closed once, by its last owner.
    if (fd_ >= 0) ::close(fd_);
}

std::vector<DirectoryEntry> OpenDirectory::read_entries() {
    std::vector<DirectoryEntry> entries;
    // A duplicate descriptor for the stream, so ours stays usable for fstatat afterwards.
    const int stream_fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (stream_fd < 0) return entries;
    // The stream takes over the duplicate, and closedir closes it. Both descriptors share one read
    // position, so without the rewind a second call would start at the end and list nothing.
    DIR* dir = ::fdopendir(stream_fd);
    if (!dir) {
        ::close(stream_fd);
        return entries;
    }
    ::rewinddir(dir);
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name(d->d_name);
        if (name == "." || name == "..") continue;
        DirectoryEntry e;
        e.name = d->d_name;
        unsigned char type = d->d_type;
        struct stat st {};
        // Some file systems do not report a type, so it is looked up without following links,
        // which keeps a link recognizable as one.
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd_, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                e.sized = true;  // vanished: a file whose length cannot be read
                entries.push_back(std::move(e));
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            // Anything that is neither folder nor link is treated as a file, and as the lookup
            // already holds its length, fill_size need not repeat it.
            if (type == DT_REG) take_stat(e, st);
        }
        if (type == DT_DIR) {
            e.kind = DirectoryEntry::Kind::directory;
        } else if (type == DT_LNK) {
            e.is_link = true;
            // Whether a link counts as a folder depends on its target.
            if (::fstatat(fd_, d->d_name, &st, 0) == 0) {
                if (S_ISDIR(st.st_mode))
                    e.kind = DirectoryEntry::Kind::linked_directory;
                else
                    take_stat(e, st);
            } else {
                e.sized = true;  // broken link
            }
        }
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return entries;
}

void OpenDirectory::fill_size(DirectoryEntry& e) const {
    if (e.sized) return;
    // Set before the lookup, so a failure is remembered as an empty size and not tried again.
    e.sized = true;
    struct stat st {};
    if (::fstatat(fd_, e.name.c_str(), &st, 0) == 0) take_stat(e, st);
}

std::int64_t modified_ns_of(const struct stat& st) {
    // Seconds are widened before multiplying, so the product is formed in 64 bits: 1 s and 5 ns
    // give 1000000005.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
           static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

std::string join_path(const std::string& folder, const std::string& name) {
    // An empty folder yields the bare name, since a leading separator would make it an absolute
    // path.
    if (folder.empty()) return name;
    if (folder.back() == system_separator()) return folder + name;
    return folder + system_separator() + name;
}

}  // namespace zandrel::shares
