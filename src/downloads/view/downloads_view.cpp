/*
 * Builds the tree over a sorting proxy over the rows model, and turns menu, keyboard and mouse
 * input into calls on DownloadCommands. Each command handler asks selected_row() for the model's
 * row, reads the id or values there and passes them on. The menu first makes the clicked row the
 * selection, then update_actions() sets its actions as it opens. View rows and model rows differ
 * once sorted, so the public row functions take proxy rows while model_ is given source rows.
 */
#include "downloads/view/downloads_view.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/progress_cell_delegate.h"
#include "ui/sortable_tree.h"

namespace zandrel::downloads {
namespace {

using Model = DownloadRowsModel;

// Widths in pixels by model column. A column added to the model without an entry here would get a
// width of 0.
constexpr std::array<int, Model::column_count> column_widths{250, 100, 120, 150, 300,
                                                             90,  90,  90,  90};
// The longest status text a download shows in its usual course.
const char* const widest_status = "Downloading... 100.0% (9999/9999)";

// The enumerators count from 0 in their declared order, so command_count must grow with them to
// keep the index inside actions_.
std::size_t slot(DownloadsView::Command command) { return static_cast<std::size_t>(command); }

}  // namespace

DownloadsView::DownloadsView(DownloadEngine& engine, DownloadStore& store,
                             DownloadCommands& commands, QWidget* parent)
    : QWidget(parent),
      commands_(commands),
      model_(engine, store),
      tree_(new QTreeView),
      menu_(new QMenu(this)) {
    sorted_.setSourceModel(&model_);
    tree_->setObjectName(QStringLiteral("downloads_tree"));
    tree_->setModel(&sorted_);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree_->setRootIsDecorated(false);
    tree_->setIndentation(0);
    // Comes after setModel(), as the header has no columns to size before it has a model.
    set_up_columns();
    // The view does not own its delegate; the tree as parent deletes it.
    tree_->setItemDelegateForColumn(Model::status_column, new ui::ProgressCellDelegate(tree_));
    ui::sort_on_heading_click(*tree_);
    connect(tree_, &QWidget::customContextMenuRequested, this, &DownloadsView::show_menu);
    // Mouse events of a scroll area reach its viewport, not the tree itself, so the filter sits
    // there.
    tree_->viewport()->installEventFilter(this);
    create_menu();

    auto* remove = new QShortcut(QKeySequence(Qt::Key_Delete), tree_);
    // Delete acts only while the tree or a child of it has the focus, leaving the key to other
    // widgets.
    remove->setContext(Qt::WidgetWithChildrenShortcut);
    connect(remove, &QShortcut::activated, this, &DownloadsView::remove_download_item);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The tree was made without a parent; the layout gives it this widget as one, which then
    // deletes it.
    layout->addWidget(tree_);
}

void DownloadsView::set_up_columns() {
    // The Status column gets its table width here and is then set again to the larger of that and
    // the measured text plus 24 pixels.
    for (int c = 0; c < Model::column_count; ++c)
        tree_->setColumnWidth(c, column_widths[static_cast<std::size_t>(c)]);
    // Wide enough for the whole status text, with room for the cell's margins.
    tree_->setColumnWidth(
        Model::status_column,
        std::max(column_widths[Model::status_column],
                 tree_->fontMetrics().horizontalAdvance(QString::fromUtf8(widest_status)) + 24));
    tree_->header()->setStretchLastSection(true);
}

void DownloadsView::create_menu() {
    menu_->setObjectName(QStringLiteral("downloads_context_menu"));
    menu_->setToolTipsVisible(true);
    // Files each action under its command as it adds it. A command left out here would leave a
    // null pointer that action() returns and, for the ones it sets, update_actions() would
    // dereference.
    const auto add = [this](Command command, const char* text, void (DownloadsView::*run)()) {
        QAction* action = menu_->addAction(QString::fromUtf8(text), this, run);
        actions_[slot(command)] = action;
    };
    add(Command::remove, "Remove from List", &DownloadsView::remove_download_item);
    add(Command::open_file, "Open File", &DownloadsView::open_downloaded_file);
    add(Command::open_folder, "Open Containing Folder", &DownloadsView::open_download_folder_item);
    menu_->addSeparator();
    add(Command::retry, "Retry Download", &DownloadsView::retry_download);
    // Ours, after Remove from List, Open File, Open Containing Folder and Retry Download: the
    // transfer controls.
    menu_->addSeparator();
    add(Command::pause, "Pause", &DownloadsView::pause_download);
    add(Command::resume, "Resume", &DownloadsView::resume_download);
    add(Command::cancel, "Cancel", &DownloadsView::cancel_download);
    connect(menu_, &QMenu::aboutToShow, this, &DownloadsView::update_actions);
}

QAction* DownloadsView::action(Command command) const { return actions_[slot(command)]; }

int DownloadsView::row_count() const { return sorted_.rowCount(); }

// A row or column out of range gives an invalid index and so an empty text.
QString DownloadsView::text(int row, int column) const {
    return sorted_.index(row, column).data().toString();
}

void DownloadsView::select_row(int row) {
    tree_->selectionModel()->select(
        sorted_.index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void DownloadsView::clear_selection() { tree_->clearSelection(); }

int DownloadsView::selected_row() const {
    // The row selected first, as the commands have always taken it, not the topmost one.
    const QModelIndexList selected = tree_->selectionModel()->selectedRows();
    if (selected.isEmpty()) return -1;
    // The selection holds proxy indexes: with the rows sorted, view row 0 may be model row 4, and
    // it is 4 that id_at() and values_at() need.
    return sorted_.mapToSource(selected.front()).row();
}

void DownloadsView::show_menu(const QPoint& viewport_pos) {
    const QModelIndex row = tree_->indexAt(viewport_pos);
    if (!row.isValid()) return;
    tree_->clearSelection();
    // NoUpdate moves the current index, where keyboard moves start, without touching the
    // selection; the next line then selects the whole row.
    tree_->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    tree_->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Last, because opening the menu triggers update_actions(), which reads the selection just
    // made. The position is in viewport coordinates, so the viewport maps it.
    menu_->popup(tree_->viewport()->mapToGlobal(viewport_pos));
}

bool DownloadsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != tree_->viewport()) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        return true;  // the pop-up decides the selection; a right-press over empty space keeps it
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        on_download_double_click();
    // The double-click also goes on to the tree, which handles it as usual.
    return false;
}

void DownloadsView::update_actions() {
    // An empty refusal means Retry can run. Without a selection it is empty too, and
    // retry_download() then does nothing.
    const int row = selected_row();
    const DownloadId id = row < 0 ? DownloadId{} : model_.id_at(row);
    const std::string refusal =
        row < 0 ? std::string() : commands_.retry_refusal(id, model_.values_at(row));
    action(Command::retry)->setEnabled(refusal.empty());
    action(Command::retry)->setToolTip(QString::fromStdString(refusal));
    const auto transfer =
        row < 0 ? DownloadCommands::TransferActions{} : commands_.transfer_actions(id);
    action(Command::pause)->setEnabled(transfer.pause);
    action(Command::resume)->setEnabled(transfer.resume);
    action(Command::cancel)->setEnabled(transfer.cancel);
}

// Like the other commands, acts on one row even when several are selected, and does nothing when
// none is.
void DownloadsView::pause_download() {
    if (const int row = selected_row(); row >= 0) commands_.pause_download(model_.id_at(row));
}

void DownloadsView::resume_download() {
    if (const int row = selected_row(); row >= 0) commands_.resume_download(model_.id_at(row));
}

void DownloadsView::cancel_download() {
    if (const int row = selected_row(); row >= 0)
        commands_.cancel_download(model_.id_at(row), model_.values_at(row));
}

void DownloadsView::on_download_double_click() {
    if (const int row = selected_row(); row >= 0)
        commands_.on_download_double_click(model_.values_at(row));
}

void DownloadsView::remove_download_item() {
    const int row = selected_row();
    if (row < 0) return;
    // Runs while the row is still in the model, since its id and values are read from there;
    // removing it first would make the same number mean the next row.
    commands_.remove_download_item(model_.id_at(row), model_.values_at(row));
    model_.removeRows(row, 1);
}

void DownloadsView::open_downloaded_file() {
    if (const int row = selected_row(); row >= 0)
        commands_.open_downloaded_file(model_.values_at(row));
}

void DownloadsView::open_download_folder_item() {
    if (const int row = selected_row(); row >= 0)
        commands_.open_download_folder_item(model_.values_at(row));
}

// Passes the same id and values that update_actions() gives to retry_refusal(), so both judge the
// same row.
void DownloadsView::retry_download() {
    if (const int row = selected_row(); row >= 0)
        commands_.retry_download(model_.id_at(row), model_.values_at(row));
}

}  // namespace zandrel::downloads
