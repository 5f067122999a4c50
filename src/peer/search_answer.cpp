/*
 * Prepares the raw query once, so index and walk match against the same text, and passes the
 * chosen search's outcome back unchanged.
 */
#include "peer/search_answer.h"

#include "base/app_log.h"

namespace zandrel::peer {

shares::SearchOutcome answer_search(const std::string& raw_query, const FolderList& shared_folders,
                                    shares::ShareSearcher* searcher) {
    const std::string prepared = shares::prepare_query(raw_query);
    auto outcome = searcher ? searcher->search(prepared, shared_folders)
                            : shares::search_shared_folders(prepared, shared_folders);
    // With the limit at 500, a `found` of 500 logs nothing and 501 does; nothing is trimmed here.
    if (outcome.found > shares::max_results)
        log::info("Limited search results to {} items", shares::max_results);
    return outcome;
}

}  // namespace zandrel::peer
