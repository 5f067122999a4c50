#include "peer/search_answer.h"

#include "core/app_log.h"
#include "index/share_search.h"

namespace zandrel::peer {

SearchOutcome answer_search(const std::string& raw_query, const FolderList& shared_folders,
                            index::ShareIndexes* indexes) {
    const std::string prepared = prepare_query(raw_query);
    auto outcome = indexes ? index::search_shares(prepared, shared_folders, *indexes)
                           : search_shared_folders(prepared, shared_folders);
    if (outcome.found > max_results) log::info("Limited search results to {} items", max_results);
    return outcome;
}

}  // namespace zandrel::peer
