/*
 * Builds one member's browse page and drives its fetches. The constructor makes the widgets, wires
 * the signals and then calls refresh(), which asks the address hook where to connect and starts
 * fetch_; that ends in show_tree() or show_failure(). Choosing a folder moves the files list to
 * it, and a folder the tree model reports as wanted is fetched by a separate BrowseFetch and
 * grafted into the same tree. Downloads copy the chosen item into a SearchResult, add
 * fetched_from_ and the nickname, and pass it to a hook. The two models share one tree, so code
 * that replaces or grows it first makes the files list let go.
 */
#include "people/view/browse_tab.h"

#include <fmt/format.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include "base/counted.h"
#include "base/format_file_size.h"
#include "base/visible_text.h"
#include "ui/sortable_tree.h"

namespace zandrel::people {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QString browse_tab_title(const std::string& nickname) {
    return q("Browse: " + visible_text(nickname));
}

std::string unknown_address_text(const std::string& nickname) {
    return fmt::format("{}'s address is not known", visible_text(nickname));
}

// The folder count covers the whole tree, while files and sizes are added up over the roots alone,
// which hold the first root_count places in tree.folders. With 7 folders of which 2 are roots with
// totals of 10 and 5 files, the text starts "7 folders, 15 files".
std::string tree_summary(const wire::ShareTree& tree) {
    std::uint64_t files = 0, size = 0;
    for (std::uint32_t r = 0; r < tree.root_count; ++r) {
        files += tree.folders[r].total_files;
        size += tree.folders[r].total_size;
    }
    return fmt::format("{}, {}, {}", counted(tree.folders.size(), "folder", "folders"),
                       counted(files, "file", "files"),
                       format_file_size(static_cast<double>(size)));
}

BrowseTab::BrowseTab(std::string nickname, downloads::PeerRoute* route, BrowseTabHooks hooks,
                     BrowseTimeouts timeouts, QWidget* parent)
    : QWidget(parent),
      nickname_(std::move(nickname)),
      route_(route),
      hooks_(std::move(hooks)),
      timeouts_(timeouts),
      fetch_(route) {
    setObjectName(QStringLiteral("browse_tab"));
    fetch_.set_timeouts(timeouts_);
    create_widgets();
    // These connections must exist before refresh() below, or an outcome of the first fetch could
    // go unheard.
    connect(&fetch_, &BrowseFetch::progress, this, &BrowseTab::set_status);
    connect(&fetch_, &BrowseFetch::finished, this, &BrowseTab::show_tree);
    connect(&fetch_, &BrowseFetch::failed, this, &BrowseTab::show_failure);
    connect(&folders_, &FolderTreeModel::folder_wanted, this, &BrowseTab::fetch_folder);
    auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    // Ctrl+W acts while the focus is on this page or a widget inside it, so several open tabs do
    // not compete for the same key.
    close->setContext(Qt::WidgetWithChildrenShortcut);
    connect(close, &QShortcut::activated, this, &BrowseTab::close_requested);
    // Comes last because it writes to status_ and refresh_button_, which create_widgets() has to
    // make first.
    refresh();
}

void BrowseTab::create_widgets() {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("browse_status"));
    // The status holds nicknames and failure texts; as plain text, markup in them is shown as
    // typed and not rendered.
    status_->setTextFormat(Qt::PlainText);
    top->addWidget(status_, 1);
    filter_entry_ = new QLineEdit(this);
    filter_entry_->setObjectName(QStringLiteral("browse_filter"));
    filter_entry_->setPlaceholderText(QStringLiteral("Filter"));
    filter_entry_->setClearButtonEnabled(true);
    top->addWidget(filter_entry_);
    download_button_ = new QPushButton(QStringLiteral("Download"), this);
    download_button_->setObjectName(QStringLiteral("browse_download"));
    top->addWidget(download_button_);
    refresh_button_ = new QPushButton(QStringLiteral("Refresh"), this);
    refresh_button_->setObjectName(QStringLiteral("browse_refresh"));
    top->addWidget(refresh_button_);
    layout->addLayout(top);

    auto* split = new QSplitter(Qt::Horizontal, this);
    folder_view_ = new QTreeView(split);
    folder_view_->setObjectName(QStringLiteral("browse_folders"));
    // The view works on the model directly, with no proxy between, so its indexes can be handed
    // straight to folders_.folder_of().
    folder_view_->setModel(&folders_);
    folder_view_->setUniformRowHeights(true);
    folder_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    files_view_ = new QTreeView(split);
    files_view_->setObjectName(QStringLiteral("browse_files"));
    // No proxy here either: a row number of this view is the row number that files_.item() takes.
    files_view_->setModel(&files_);
    // Uniform rows: a folder of a million files lays out without measuring each.
    files_view_->setUniformRowHeights(true);
    files_view_->setRootIsDecorated(false);
    files_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    files_view_->setColumnWidth(FolderFilesModel::name_column, 320);
    files_view_->header()->setStretchLastSection(true);
    ui::sort_on_heading_click(*files_view_);
    split->addWidget(folder_view_);
    split->addWidget(files_view_);
    // Extra width is shared 1 to 2: of 300 added pixels the files list takes about 200.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    connect(filter_entry_, &QLineEdit::textChanged, &files_, &FolderFilesModel::set_filter_text);
    connect(download_button_, &QPushButton::clicked, this, &BrowseTab::download_selected);
    connect(refresh_button_, &QPushButton::clicked, this, &BrowseTab::refresh);
    // Must follow setModel(), which gives the view a new selection model; a connection made
    // earlier would listen to the old one. It fires for mouse, keyboard and setCurrentIndex()
    // alike.
    connect(folder_view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { folder_chosen(current); });
    // The row under a left double-click, whether or not a press on it came first.
    files_view_->viewport()->installEventFilter(this);
}

// Watches the viewport, since that is where the view's mouse events arrive and the coordinates
// indexAt() expects. Other buttons return false and so go on to the view. A left double-click is
// consumed even over empty space, where it starts nothing.
bool BrowseTab::eventFilter(QObject* watched, QEvent* event) {
    if (files_view_ && watched == files_view_->viewport() &&
        event->type() == QEvent::MouseButtonDblClick) {
        const auto* click = static_cast<QMouseEvent*>(event);
        if (click->button() != Qt::LeftButton) return false;
        const QModelIndex at = files_view_->indexAt(click->position().toPoint());
        if (at.isValid()) download_shown_row(at.row());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void BrowseTab::refresh() {
    // Destroying the running folder fetches also drops their connections. Their folder numbers
    // belong to the present tree, so a part arriving later must not be grafted into the next one.
    folder_fetches_.clear();
    // The hook may be unset, which counts as no address. It is asked on each refresh, so a member
    // who has moved is reached at the new place.
    const auto addresses = hooks_.addresses ? hooks_.addresses() : std::nullopt;
    if (!addresses) {
        set_status(q(unknown_address_text(nickname_)));
        // Without an address nothing is fetched: a tree already shown stays, and the button is
        // left as it was.
        return;
    }
    fetched_from_ = *addresses;
    set_status(q(fmt::format("Fetching {}'s shared files...", visible_text(nickname_))));
    // Stays disabled until show_tree() or show_failure() enables it, so each way a fetch can end
    // has to pass through one of them.
    refresh_button_->setEnabled(false);
    // The two empty fields name no folder and set no limit, which asks for the whole tree;
    // fetch_folder() fills both.
    fetch_.start({nickname_, *addresses, std::nullopt, std::nullopt});
}

void BrowseTab::show_tree(std::shared_ptr<wire::ShareTree> tree) {
    refresh_button_->setEnabled(true);
    set_status(q(tree_summary(*tree)));
    // The files list drops the old tree before the folder model replaces it, so it does not go on
    // showing rows of a tree that is gone.
    files_.show_folder(nullptr, std::nullopt);
    folders_.set_tree(std::move(tree));
    // Making the first root current triggers folder_chosen(), which fills the files list. An empty
    // tree has no row to choose and leaves that list empty.
    if (folders_.rowCount() > 0) folder_view_->setCurrentIndex(folders_.index(0, 0));
}

// Touches neither model, so after a failed refresh the earlier tree can still be looked through.
void BrowseTab::show_failure(const QString& text) {
    refresh_button_->setEnabled(true);
    set_status(text);
}

void BrowseTab::folder_chosen(const QModelIndex& index) {
    files_.show_folder(folders_.shared_tree(), folders_.folder_of(index));
}

// Fetches one folder's contents by its number in the present tree. The entry in folder_fetches_
// owns the fetch and also marks the folder as being asked for, so a repeated wish for it is
// ignored until the entry is erased.
void BrowseTab::fetch_folder(std::uint32_t folder) {
    const wire::ShareTree* tree = folders_.tree();
    if (!tree || folder_fetches_.contains(folder)) return;
    auto fetch = std::make_unique<BrowseFetch>(route_);
    fetch->set_timeouts(timeouts_);
    connect(fetch.get(), &BrowseFetch::finished, this,
            [this, folder](std::shared_ptr<wire::ShareTree> part) {
                // The files list lets go of the tree, so that it grows in place.
                const auto shown = files_.folder();
                files_.show_folder(nullptr, std::nullopt);
                // The number kept in shown is used again after the graft, so graft() has to leave
                // the numbers of existing folders unchanged.
                folders_.graft(folder, *part);
                files_.show_folder(folders_.shared_tree(), shown);
                folder_fetches_.erase(folder);
            });
    // A failure is reported in the status line and the entry removed, so the folder can be asked
    // for again; the tree stays as it was.
    connect(fetch.get(), &BrowseFetch::failed, this, [this, folder](const QString& text) {
        set_status(text);
        folder_fetches_.erase(folder);
    });
    fetch->start({nickname_, fetched_from_, tree->folder_path(folder), 1});
    folder_fetches_[folder] = std::move(fetch);
}

void BrowseTab::download_selected() {
    const QModelIndex current = files_view_->currentIndex();
    // A current row need not be selected: Ctrl+click can deselect it and leave it current. Both
    // are required, so that the button falls back to the folder when no file row is highlighted.
    if (current.isValid() && files_view_->selectionModel()->isSelected(current)) {
        download_shown_row(current.row());
        return;
    }
    const auto folder = folders_.folder_of(folder_view_->currentIndex());
    if (folder) download(folder_item(*folders_.tree(), *folder));
}

void BrowseTab::download_shown_row(int row) {
    // The bounds check covers callers from outside, as this method is public, and a row that a
    // filter change has just removed.
    if (row < 0 || row >= files_.rowCount()) return;
    download(files_.item(row));
}

void BrowseTab::download(const SharedItem& item) {
    SearchResult record;
    // Assigns just the SharedItem part of the record; the member's addresses and nickname, which a
    // search result also carries, are filled in below.
    static_cast<SharedItem&>(record) = item;
    record.host = fetched_from_.host;
    record.port = fetched_from_.port;
    record.host6 = fetched_from_.host6;
    record.port6 = fetched_from_.port6;
    record.nickname = nickname_;
    // The type "folder" selects the folder hook and any other type the file hook. An unset hook
    // makes the download do nothing.
    const auto& start = item.type == "folder" ? hooks_.download_folder : hooks_.download_file;
    if (start) start(record);
}

void BrowseTab::set_status(const QString& text) { status_->setText(text); }

QString BrowseTab::status_text() const { return status_->text(); }

}  // namespace zandrel::people
