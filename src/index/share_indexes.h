#pragma once
// The indexes of the shared folders, one per folder, built and dropped as folders come and go.
// Nothing of this reaches the server: it learns the folder list only, as before.
//
// Threads: sync() runs on the scanner's thread; find() from any thread.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "index/share_index.h"
#include "shares/share_browser.h"
#include "shares/share_searcher.h"
#include "shares/shared_folders.h"

namespace zandrel::index {

// Also answers searches and browses: from each folder's index where it has a ready one, by the
// walk elsewhere.
class ShareIndexes : public shares::ShareSearcher, public shares::ShareBrowser {
  public:
    explicit ShareIndexes(WatchOptions options = {});

    // Builds the index of every listed folder that has none (or whose folder went away), and
    // drops the indexes of folders no longer listed.
    void sync(const FolderList& folders);
    // The folder's index, ready or not; nothing when it has none.
    std::shared_ptr<ShareIndex> find(const std::string& folder) const;
    std::size_t memory_bytes() const;

    shares::SearchOutcome search(const std::string& prepared_query,
                                 const FolderList& shared_folders) override;
    shares::BrowseAnswer browse(const shares::BrowseRequest& request,
                                const FolderList& shared_folders) override;
    shares::ShareTotals totals(const FolderList& shared_folders) override;

  private:
    WatchOptions options_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ShareIndex>> indexes_;
};

}  // namespace zandrel::index
