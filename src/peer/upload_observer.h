#pragma once
// What the peer file server tells about each file or folder it sends: its start, its progress
// and its end. The server calls these on the connection's own thread, so an observer must
// return at once (take a short lock, hand the rest to its own thread) and never wait on a view.
#include <cstdint>
#include <string>

namespace zandrel::peer {

// Numbers the uploads of one server from 1, for the life of the process.
using UploadId = std::uint64_t;

struct UploadStart {
    UploadId id = 0;
    std::string peer_address;  // "host:port" of the requesting peer
    std::string path;          // the served file or folder, as the server opened it
    bool folder = false;
    std::uint64_t total_bytes = 0;
};

class UploadObserver {
  public:
    virtual ~UploadObserver() = default;
    virtual void upload_started(const UploadStart& start) = 0;
    // The bytes sent so far; called after every piece, so observers coalesce.
    virtual void upload_progress(UploadId id, std::uint64_t bytes_sent) = 0;
    // An empty failure means every byte went out.
    virtual void upload_finished(UploadId id, std::uint64_t bytes_sent,
                                 const std::string& failure) = 0;
};

}  // namespace zandrel::peer
