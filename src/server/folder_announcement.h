#pragma once
// Telling the server which folders this client shares (update_folders) and waiting for its
// confirmation, which the listener hands over. One announcement at a time waits for its reply.
#include <chrono>
#include <mutex>
#include <string>

#include "server/connection_threads.h"
#include "settings/client_state.h"

namespace zandrel::server {

enum class AnnouncementOutcome {
    confirmed,
    write_timed_out,  // worth trying again later
    not_confirmed,    // no reply, a refusal, or a reply that makes no sense; logged
    stopped,          // the connection was retired first; nothing was sent
};

struct Announcement {
    AnnouncementOutcome outcome;
    std::size_t folders = 0;  // how many were announced
};

class FolderAnnouncement {
  public:
    explicit FolderAnnouncement(std::chrono::milliseconds reply_wait, double write_timeout_s)
        : reply_wait_(reply_wait), write_timeout_s_(write_timeout_s) {}

    // From any thread but the listener's. The list is read once this announcement's turn
    // has come, so that the last one sent is the latest.
    Announcement announce(ConnectionThreads& generation, const std::string& peer_id,
                          const SharedFolders& folders);

  private:
    const std::chrono::milliseconds reply_wait_;
    const double write_timeout_s_;
    std::mutex one_at_a_time_;
};

}  // namespace zandrel::server
