#pragma once
// A member's shared folders as a browse reply carries them: folders in one array where each
// folder's children are contiguous, files in another where each folder's own files are. Names
// are the bytes on the peer's disk; a root's name is its shared folder's absolute path.
#include <cstdint>
#include <string>
#include <vector>

namespace zandrel::wire {

struct ShareTree {
    static constexpr std::uint32_t no_parent = 0xffffffff;
    struct Folder {
        std::string
            name;  // bytes as on the peer's disk; a root: the shared folder's path as stored
        std::uint32_t parent = no_parent;
        std::uint32_t first_folder = 0,
                      folder_count = 0;                // children: folders[first_folder, +count)
        std::uint32_t first_file = 0, file_count = 0;  // own files: files[first_file, +count)
        std::uint64_t total_size = 0;                  // every file beneath, at any depth
        std::uint64_t total_files = 0;                 // every file beneath, at any depth
        bool listed = true;  // false: below the requested depth, children and files not sent
        bool operator==(const Folder&) const = default;
    };
    struct File {
        std::string name;
        std::uint64_t size = 0;
        bool operator==(const File&) const = default;
    };
    std::vector<Folder> folders;  // roots are folders[0, root_count)
    std::uint32_t root_count = 0;
    std::vector<File> files;

    // The peer's absolute path of a folder, '/'-joined from its root's path.
    std::string folder_path(std::uint32_t folder) const;
    // The path below its root ('/'-joined); "" for a root.
    std::string relative_path(std::uint32_t folder) const;

    bool operator==(const ShareTree&) const = default;
};

}  // namespace zandrel::wire
