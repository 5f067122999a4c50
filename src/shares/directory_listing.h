#pragma once
// One folder's entries in the order the file system lists them. Entries are classified as a
// top-down walk that follows no folder links sees them. Callers read the entries, ask for the
// lengths they need while the folder is open, and close it before descending, so a walk holds
// one open folder at a time whatever its depth.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zandrel::shares {

struct DirectoryEntry {
    enum class Kind {
        directory,         // a real folder: the walk descends into it
        linked_directory,  // a link to a folder: listed as a folder, not descended into
        file,              // anything else: regular files, links to them, broken links, ...
    };
    std::string name;
    Kind kind = Kind::file;
    bool is_link = false;
    bool sized = false;                // whether a length was looked up
    bool is_regular = false;           // a regular file (after following a link), once sized
    std::optional<std::int64_t> size;  // the length (links followed); empty when unreadable
    std::int64_t modified_ns = 0;      // the modification time (links followed), with the size
};

class OpenDirectory {
  public:
    // Nothing when the folder cannot be read.
    static std::optional<OpenDirectory> open(const std::string& path);
    OpenDirectory(OpenDirectory&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OpenDirectory& operator=(OpenDirectory&&) = delete;
    OpenDirectory(const OpenDirectory&) = delete;
    ~OpenDirectory();

    std::vector<DirectoryEntry> read_entries();
    // Looks up the entry's length (links followed), once.
    void fill_size(DirectoryEntry& entry) const;

  private:
    explicit OpenDirectory(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A file's modification time as peers are told it: nanoseconds since the Unix epoch, the
// file system's full precision, so an edit within the same second still tells.
std::int64_t modified_ns_of(const struct stat& st);

// A child path as the walk forms it: the separator is not doubled after a folder ending in one.
std::string join_path(const std::string& folder, const std::string& name);

}  // namespace zandrel::shares
