#pragma once
// The folders this client shares, as the file server, the index and the scanner read them:
// an immutable list replaced whole, so a reader on any thread always sees one list.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zandrel {

using FolderList = std::vector<std::string>;

class SharedFolders {
  public:
    std::shared_ptr<const FolderList> snapshot() const {
        std::lock_guard lock(mutex_);
        return list_;
    }
    void replace(FolderList folders) {
        auto next = std::make_shared<const FolderList>(std::move(folders));
        std::lock_guard lock(mutex_);
        list_ = std::move(next);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const FolderList> list_ = std::make_shared<const FolderList>();
};

}  // namespace zandrel
