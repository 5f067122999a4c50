#pragma once
// The totals of the shared folders, from their indexes. A folder whose index does not answer
// (still building, unwatchable, lost) adds nothing rather than a walk: a stranger's request
// must not set off a walk of a large share.
#include "index/share_indexes.h"
#include "shares/share_totals.h"

namespace zandrel::index {

shares::ShareTotals share_totals(const ShareIndexes& indexes, const FolderList& folders);

}  // namespace zandrel::index
