#pragma once
// The peer search over every shared folder, answered from each folder's index where it has a
// ready one and from the walk elsewhere, merged into exactly the walk's answer: the same
// records, sizes, order, de-duplication and limit.
#include <string>

#include "shares/share_walk.h"
#include "shares/shared_folders.h"

namespace zandrel::index {

class ShareIndexes;

// `found` in the outcome counts up to one record past the limit: enough to tell that the
// answer was cut.
shares::SearchOutcome search_shares(const std::string& prepared_query,
                                    const FolderList& shared_folders, ShareIndexes& indexes);

}  // namespace zandrel::index
