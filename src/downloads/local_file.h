#pragma once
// A local file written by a transfer: created (with missing parent folders) or emptied, or
// kept up to a length to go on from there, then filled piece by piece. Failures throw
// std::runtime_error with the system's text and the path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace zandrel::downloads {

class LocalFile {
  public:
    // keep_bytes 0: the file starts empty; else its first keep_bytes stay and writing goes
    // on after them.
    explicit LocalFile(const std::filesystem::path& path, std::uint64_t keep_bytes = 0);
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    ~LocalFile();

    void write(const char* data, std::size_t len);
    // Closes and reports a failure the kernel held back until now.
    void close();

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// Creates a folder with its missing parents; throws like LocalFile.
void create_folders(const std::filesystem::path& folder);

// Deletes the files a cancelled folder download wrote beneath `folder`, then the folders
// beneath it that are left empty, and `folder` itself when nothing else is in it. Files that
// were there before and are not named stay. A file that cannot be deleted is logged.
void remove_folder_download(const std::filesystem::path& folder,
                            const std::vector<std::filesystem::path>& files);

}  // namespace zandrel::downloads
