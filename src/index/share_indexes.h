#pragma once
// The indexes of the shared folders, one per folder, built and dropped as folders come and go.
// Nothing of this reaches the server: it learns the folder list only, as before.
//
// Threads: sync() runs on the scanner's thread; find() from any thread.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/client_state.h"
#include "index/share_index.h"

namespace zandrel::index {

class ShareIndexes {
  public:
    explicit ShareIndexes(WatchOptions options = {});

    // Builds the index of every listed folder that has none (or whose folder went away), and
    // drops the indexes of folders no longer listed.
    void sync(const FolderList& folders);
    // The folder's index, ready or not; nothing when it has none.
    std::shared_ptr<ShareIndex> find(const std::string& folder) const;
    std::size_t memory_bytes() const;

  private:
    WatchOptions options_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ShareIndex>> indexes_;
};

}  // namespace zandrel::index
