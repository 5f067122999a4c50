#pragma once
// The files each folder download of this session writes, as its manifest names them, for a
// Cancel to delete. Kept for this session only: a folder paused before a restart keeps its
// files.
//
// Lock: mutex_ guards written_; nothing else is locked or called while it is held.
#include <map>
#include <mutex>

#include "downloads/download_id.h"
#include "downloads/download_paths.h"
#include "downloads/local_file.h"
#include "downloads/peer_reply.h"

namespace zandrel::downloads {

class WrittenFolders {
  public:
    void remember(DownloadId id, const LocalTarget& target, const FolderManifest& manifest);
    bool contains(DownloadId id) const;
    // What the download wrote, forgotten here; empty when nothing is known.
    FolderTargets take(DownloadId id);

  private:
    mutable std::mutex mutex_;
    std::map<DownloadId, FolderTargets> written_;
};

}  // namespace zandrel::downloads
