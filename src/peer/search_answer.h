#pragma once
// What this client answers to a search, whether a peer asks its file server or the hub asks
// over the server connection: the same matching, the same limit of 500 records.
#include <string>

#include "core/client_state.h"
#include "peer/peer_search.h"

namespace zandrel::index {
class ShareIndexes;
}

namespace zandrel::peer {

// The records matching `raw_query` (as the request gives it), from `indexes` where a folder
// has a ready index, else by the walk; logs when the answer was cut to the limit.
SearchOutcome answer_search(const std::string& raw_query, const FolderList& shared_folders,
                            index::ShareIndexes* indexes);

}  // namespace zandrel::peer
