#pragma once
// The records that cross subsystems: a shared file or folder as the scanner and peer search
// produce it, and a search result as the server's search reply delivered it.
#include <cstdint>
#include <string>

namespace zandrel {

struct SharedItem {
    std::string path;           // absolute path on the owning peer
    std::int64_t size = 0;      // bytes; for a folder the sum of the files beneath it
    std::string relative_path;  // relative to the shared folder that holds it
    std::string type;           // "file" or "folder"
};

struct SearchResult : SharedItem {
    std::string host;
    int port = 0;
    std::string nickname;
    // The global IPv6 address our hub names beside `host` (`address6`), or "".
    std::string host6;
    int port6 = 0;
};

}  // namespace zandrel
