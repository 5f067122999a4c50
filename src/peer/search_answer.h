#pragma once
// What this client answers to a search, whether a peer asks its file server or the hub asks
// over the server connection: the same matching, the same limit of 500 records.
#include <string>

#include "shares/share_searcher.h"

namespace zandrel::peer {

// The records matching `raw_query` (as the request gives it), from `searcher` when there is one
// (the share index), else by the walk; logs when the answer was cut to the limit.
shares::SearchOutcome answer_search(const std::string& raw_query, const FolderList& shared_folders,
                                    shares::ShareSearcher* searcher);

}  // namespace zandrel::peer
