#pragma once
// How a search over the shared folders is answered when something faster than the walk can
// answer it: the share index implements this, and the client hands it to the file server, which
// knows nothing of how the answer was found. The answer must equal the walk's.
#include <string>

#include "shares/share_walk.h"
#include "shares/shared_folders.h"

namespace zandrel::shares {

class ShareSearcher {
  public:
    virtual ~ShareSearcher() = default;
    // `found` in the outcome counts up to one record past the limit: enough to tell that the
    // answer was cut.
    virtual SearchOutcome search(const std::string& prepared_query,
                                 const FolderList& shared_folders) = 0;
};

}  // namespace zandrel::shares
