#include "index/share_totals.h"

namespace zandrel::index {

shares::ShareTotals share_totals(const ShareIndexes& indexes, const FolderList& folders) {
    shares::ShareTotals totals;
    for (const auto& folder : folders) {
        const auto index = indexes.find(folder);
        if (!index) continue;
        index->read([&](const NameTree& tree) {
            // Node 0 is the shared folder itself; its size sums every plain file beneath.
            for (std::uint32_t node = 0; node < tree.slot_count(); ++node) {
                if (!tree.live(node)) continue;
                if (tree.kind(node) == EntryKind::folder) ++totals.folders;
                if (tree.kind(node) == EntryKind::file) ++totals.files;
            }
            totals.bytes += static_cast<std::uint64_t>(tree.size(0));
        });
    }
    return totals;
}

}  // namespace zandrel::index
