#pragma once
// A local file written by a transfer: created (with missing parent folders) or emptied, or
// kept up to a length to go on from there, then filled piece by piece. Failures throw
// std::runtime_error with the system's text and the path.
#include <cstddef>
#include <cstdint>
#include <filesystem>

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

}  // namespace zandrel::downloads
