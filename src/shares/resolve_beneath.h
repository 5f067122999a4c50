#pragma once
// Resolving a name beneath a folder's descriptor, so that neither ".." nor a link leads out of
// the folder: openat2 with RESOLVE_BENEATH where the kernel offers it; else the caller opens
// the name itself and keeps it only when the real path of what it opened, read from
// /proc/self/fd, lies inside the folder's. The peer file server opens what it sends this way,
// the downloader what it writes.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zandrel {

// A descriptor, closed on every way out unless released.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// openat2(2) from dir_fd with these open flags, mode and RESOLVE_* flags: the new descriptor,
// or -1 with errno set.
int openat2_from(int dir_fd, const char* path, std::uint64_t flags, std::uint64_t mode,
                 std::uint64_t resolve);

// Whether openat2 failed for want of a usable openat2: a kernel without it (ENOSYS), a sandbox
// whose filter refuses it (EPERM or ENOSYS), or a kernel that does not know the request's size
// (E2BIG).
bool openat2_missing(int error);

// The real path of an open descriptor, from /proc/self/fd; empty when it cannot be read.
std::string real_path_of(int fd);

// Whether a real path (absolute, without links) is `folder` or lies beneath it, on a component
// boundary: "/a/bc" does not lie beneath "/a/b".
bool real_path_within(std::string_view path, std::string_view folder);

}  // namespace zandrel
