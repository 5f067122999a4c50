/*
 * Turns one folder of a share tree into table rows by keeping a list of entry numbers, one per
 * row, and looking names, sizes and file counts up in the tree when a view asks. A change of
 * folder, filter or sort goes through reorder, which has order_of compute the list and apply
 * install it. Small folders do this in one call; for big ones a thread computes the list and posts
 * it back to the UI thread. Each reorder raises generation_, and a posted list is used only if
 * that number still matches.
 */
#include "people/folder_files_model.h"

#include <QPointer>
#include <algorithm>
#include <numeric>
#include <thread>

#include "base/format_file_size.h"
#include "desktop/ui_dispatch.h"
#include "people/folder_tree_model.h"
#include "rows/item_roles.h"

namespace zandrel::people {
namespace {

using wire::ShareTree;

// An empty folder gives the bare name, and a folder that ends in a slash gets no second one: "/"
// and "a" give "/a", "/x" and "a" give "/x/a".
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

// What an entry of a folder shows: its name, its size and, for a folder, its file count.
struct Entry {
    // Points into the tree, so an Entry is usable only while that tree is alive and unchanged.
    const std::string* name;
    std::uint64_t size;
    std::optional<std::uint64_t> files;
};

// Entry numbers run through the subfolders first and then the files. With folder_count 3,
// first_folder 10 and first_file 40, entry 2 is folder 12 and entry 5 is file 42. The caller keeps
// entry below folder_count + file_count; nothing is checked here.
Entry entry_at(const ShareTree& tree, std::uint32_t folder, std::uint32_t entry) {
    const ShareTree::Folder& f = tree.folders[folder];
    if (entry < f.folder_count) {
        const ShareTree::Folder& child = tree.folders[f.first_folder + entry];
        return {&child.name, child.total_size, child.total_files};
    }
    const ShareTree::File& file = tree.files[f.first_file + (entry - f.folder_count)];
    return {&file.name, file.size, std::nullopt};
}

}  // namespace

SharedItem folder_item(const wire::ShareTree& tree, std::uint32_t folder) {
    const wire::ShareTree::Folder& f = tree.folders[folder];
    return {tree.folder_path(folder), static_cast<std::int64_t>(f.total_size),
            tree.relative_path(folder), "folder"};
}

// Static, with everything it needs passed in, so a worker thread can run it without touching the
// model. The result holds entry numbers, not places in the tree's arrays.
std::vector<std::uint32_t> FolderFilesModel::order_of(const ShareTree& tree, std::uint32_t folder,
                                                      const Wanted& wanted) {
    const ShareTree::Folder& f = tree.folders[folder];
    const auto count = static_cast<std::uint32_t>(f.folder_count + f.file_count);
    const bool by_name = wanted.column == name_column;
    std::vector<std::uint32_t> rows;
    std::vector<QString> folded;  // by entry, when the filter or the sort needs them
    // Folding each name once here keeps the comparison from converting strings again on every step
    // of the sort. The vector stays empty when neither the name sort nor a filter reads it.
    if (!wanted.filter.isEmpty() || by_name) {
        folded.resize(count);
        for (std::uint32_t e = 0; e < count; ++e)
            folded[e] = shown_name(*entry_at(tree, folder, e).name).toCaseFolded();
    }
    rows.reserve(count);
    for (std::uint32_t e = 0; e < count; ++e)
        if (wanted.filter.isEmpty() || folded[e].contains(wanted.filter)) rows.push_back(e);
    // Without a sort column the entries stay in ascending number, which is the peer's order with
    // folders ahead of files.
    if (!wanted.column) return rows;

    // As the other lists sort: by the number where both have one, a row with a number before
    // one without, else by the folded name; descending reverses the whole comparison.
    const auto less = [&](std::uint32_t a, std::uint32_t b) {
        if (by_name) return QString::compare(folded[a], folded[b]) < 0;
        const Entry x = entry_at(tree, folder, a), y = entry_at(tree, folder, b);
        if (*wanted.column == size_column) return x.size < y.size;
        if (x.files && y.files) return *x.files < *y.files;
        // Two files in the files column compare as equal, so the stable sort leaves them in the
        // peer's order. Counts 5, none, 2 sort to 2, 5, none ascending and to none, 5, 2
        // descending.
        return x.files.has_value() && !y.files.has_value();
    };
    // Descending swaps the arguments instead of negating the result or reversing the list.
    // Negating would call equal rows less than each other, which std::stable_sort does not allow,
    // and reversing would turn the peer's order of equal rows around.
    if (wanted.order == Qt::AscendingOrder)
        std::stable_sort(rows.begin(), rows.end(), less);
    else
        std::stable_sort(rows.begin(), rows.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return less(b, a); });
    return rows;
}

// Counts what the folder holds before the filter, so it can be larger than the number of rows
// shown.
std::size_t FolderFilesModel::entry_count() const {
    if (!tree_ || !folder_) return 0;
    const ShareTree::Folder& f = tree_->folders[*folder_];
    return std::size_t{f.folder_count} + f.file_count;
}

void FolderFilesModel::show_folder(std::shared_ptr<const wire::ShareTree> tree,
                                   std::optional<std::uint32_t> folder) {
    tree_ = std::move(tree);
    // A null tree clears the folder too, so folder_ is set only while there is a tree to look it
    // up in.
    folder_ = tree_ ? folder : std::nullopt;
    reorder(true);
}

void FolderFilesModel::set_filter_text(const QString& text) {
    // Folded the same way as the names in order_of, which is what makes the plain contains there
    // ignore letter case.
    QString folded = text.trimmed().toCaseFolded();
    // Text that differs only in case or outer spaces stops here, so the view is not reset and
    // keeps its selection.
    if (folded == wanted_.filter) return;
    wanted_.filter = std::move(folded);
    reorder(true);
}

void FolderFilesModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= column_count) {
        // A column out of range, such as the -1 Qt uses for no sorting, brings back the peer's
        // order.
        wanted_.column.reset();
    } else {
        wanted_.column = column;
        wanted_.order = order;
    }
    reorder(false);
}

void FolderFilesModel::reorder(bool rows_change) {
    // Makes any order still being computed stale: a worker started at generation 7 finds 8 when
    // its result arrives and is dropped.
    ++generation_;
    pending_rows_change_ = pending_rows_change_ || rows_change;
    // A worker's order still to come is of no use now.
    ordering_ = false;
    if (!tree_ || !folder_) {
        apply({}, true);
        return;
    }
    // The limit is compared with the unfiltered count, because order_of has to go through every
    // entry even when the filter leaves few rows.
    if (entry_count() <= ordered_at_once_) {
        apply(order_of(*tree_, *folder_, wanted_), pending_rows_change_);
        return;
    }
    // A folder whose rows change shows none until its order is there, rather than another
    // folder's rows or rows the filter leaves out.
    ordering_ = true;
    // When only the sort changes, the old rows stay visible and usable until the new order
    // arrives.
    if (rows_change) apply({}, true);
    const QPointer<FolderFilesModel> self(this);
    // The thread works on copies and its own reference to the tree. That reference keeps the tree
    // alive if the model moves on, and makes FolderTreeModel::graft copy a shared tree instead of
    // changing it during the sort.
    std::thread([self, tree = tree_, folder = *folder_, wanted = wanted_,
                 generation = generation_] {
        auto rows = std::make_shared<std::vector<std::uint32_t>>(order_of(*tree, folder, wanted));
        ui_dispatch([self, rows, generation] {
            // Runs on the UI thread, where the model may have been destroyed or asked for another
            // order since the thread started.
            if (!self || self->generation_ != generation) return;
            self->ordering_ = false;
            self->apply(std::move(*rows), self->pending_rows_change_);
        });
    }).detach();
}

void FolderFilesModel::apply(std::vector<std::uint32_t> order, bool rows_change) {
    // A differing size also forces the reset. After reorder has emptied the list, a worker's
    // 30,000 entries meet 0 rows and cannot be treated as a mere change of order.
    if (rows_change || order.size() != rows_.size()) {
        beginResetModel();
        rows_ = std::move(order);
        endResetModel();
    } else {
        // The same rows in another order: selections and the current row follow their rows.
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // The inverse of order, from entry to new row: order {2, 0, 1} gives {1, 2, 0}. It is
        // sized by all entries because the filter may leave some out, and those keep -1.
        std::vector<int> row_of(entry_count(), -1);
        for (std::size_t r = 0; r < order.size(); ++r) row_of[order[r]] = static_cast<int>(r);
        // Read only after layoutAboutToBeChanged, since views may create persistent indexes in
        // answer to that signal.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            const int row = row_of[rows_[static_cast<std::size_t>(index.row())]];
            after.push_back(row < 0 ? QModelIndex() : createIndex(row, index.column()));
        }
        // Replaced only after the loop, which needs the old rows to find the entry behind each old
        // index.
        rows_ = std::move(order);
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    pending_rows_change_ = false;
    if (!ordering_) Q_EMIT ordered();
}

// Gives nothing for a file row, and also for a row out of range or when no folder is shown.
std::optional<std::uint32_t> FolderFilesModel::child_folder(int row) const {
    if (!tree_ || !folder_ || row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return std::nullopt;
    const ShareTree::Folder& f = tree_->folders[*folder_];
    const std::uint32_t entry = rows_[static_cast<std::size_t>(row)];
    if (entry >= f.folder_count) return std::nullopt;
    return f.first_folder + entry;
}

// The row must be one that is shown. child_folder answers nothing for a file and for a bad row
// alike, and the file branch indexes without a check of its own.
SharedItem FolderFilesModel::item(int row) const {
    if (const auto child = child_folder(row)) return folder_item(*tree_, *child);
    const ShareTree::Folder& f = tree_->folders[*folder_];
    const std::uint32_t entry = rows_[static_cast<std::size_t>(row)];
    const ShareTree::File& file = tree_->files[f.first_file + (entry - f.folder_count)];
    return {joined(tree_->folder_path(*folder_), file.name), static_cast<std::int64_t>(file.size),
            joined(tree_->relative_path(*folder_), file.name), "file"};
}

int FolderFilesModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FolderFilesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QVariant FolderFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !tree_ || !folder_) return {};
    const auto r = static_cast<std::size_t>(index.row());
    if (r >= rows_.size()) return {};
    const Entry e = entry_at(*tree_, *folder_, rows_[r]);
    const bool right = role == Qt::TextAlignmentRole && index.column() != name_column;
    if (right) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != item_roles::sort_key) return {};
    switch (index.column()) {
        case name_column:
            // The name column gives no sort key; the other two give theirs as raw numbers, not as
            // the formatted text.
            return role == Qt::DisplayRole ? QVariant(shown_name(*e.name)) : QVariant();
        case size_column:
            if (role == item_roles::sort_key) return static_cast<double>(e.size);
            return QString::fromStdString(format_file_size(static_cast<double>(e.size)));
        case files_column:
            // Files have no file count, so their cell stays blank instead of showing 0.
            if (!e.files) return {};
            if (role == item_roles::sort_key) return static_cast<double>(*e.files);
            return QString::number(*e.files);
        default:
            return {};
    }
}

QVariant FolderFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case name_column:
            return QStringLiteral("Name");
        case size_column:
            return QStringLiteral("Size");
        case files_column:
            return QStringLiteral("Files");
        default:
            return {};
    }
}

}  // namespace zandrel::people
