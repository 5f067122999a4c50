/*
 * Builds the pane with its buttons, list and pop-up menu, and turns clicks into signals without
 * changing any folder itself. The list shows a model that stays empty until
 * update_shared_folders_list copies the folders in from the client state. A right-click first
 * moves the selection to the nearest line and then opens the menu, so code handling a menu signal
 * can ask selected_index which folder is meant.
 */
#include "sharing/view/shared_folders_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

#include "ui/look.h"

namespace zandrel::sharing {

SharedFoldersView::SharedFoldersView(ClientState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(create_buttons());
    list_ = new QListView;
    list_->setObjectName(QStringLiteral("shared_folders_list"));
    list_->setModel(&folders_);
    list_->setFont(ui::font_named(QStringLiteral("Segoe UI"), 9));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this,
            &SharedFoldersView::show_context_menu);
    // Mouse presses in a scroll area arrive at its viewport, so the filter has to sit there and
    // not on the list itself.
    list_->viewport()->installEventFilter(this);
    layout->addWidget(list_, 1);
    create_context_menu();
}

QWidget* SharedFoldersView::create_buttons() {
    // Created without a parent; adding it to the pane's layout makes the pane its owner.
    auto* buttons_widget = new QWidget;
    auto* buttons = new QHBoxLayout(buttons_widget);
    buttons->setContentsMargins(0, 0, 0, 0);
    auto* add = new QPushButton(QStringLiteral("Add Folder"));
    add->setObjectName(QStringLiteral("add_folder_button"));
    // Signal connected to signal: the click is passed on, and whoever listens to the pane does the
    // work.
    connect(add, &QPushButton::clicked, this, &SharedFoldersView::add_shared_folder);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"));
    refresh->setObjectName(QStringLiteral("refresh_shared_folders_button"));
    connect(refresh, &QPushButton::clicked, this, &SharedFoldersView::update_server_shared_folders);
    buttons->addWidget(add);
    buttons->addWidget(refresh);
    buttons->addStretch(1);
    return buttons_widget;
}

void SharedFoldersView::create_context_menu() {
    context_menu_ = new QMenu(this);
    context_menu_->setObjectName(QStringLiteral("shared_context_menu"));
    context_menu_
        ->addAction(QStringLiteral("Remove Folder"), this, &SharedFoldersView::remove_shared_folder)
        ->setObjectName(QStringLiteral("remove_folder_action"));
    context_menu_
        ->addAction(QStringLiteral("Open in Explorer"), this,
                    &SharedFoldersView::open_shared_folder)
        ->setObjectName(QStringLiteral("open_folder_action"));
}

// The model reset drops the current selection, so selected_index is empty afterwards until a line
// is picked again.
void SharedFoldersView::update_shared_folders_list() {
    folders_.set_folders(*state_.shared_folders.snapshot());
}

// The selection model gives no promise of row order, so the lowest row is searched for.
std::optional<int> SharedFoldersView::selected_index() const {
    std::optional<int> first;
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes())
        if (!first || index.row() < *first) first = index.row();
    return first;
}

void SharedFoldersView::show_context_menu(const QPoint& viewport_pos) {
    const int count = folders_.rowCount();
    // With no lines there is nothing for the menu to act on, so it does not open.
    if (count == 0) return;
    int nearest = 0;
    int best = std::numeric_limits<int>::max();
    for (int i = 0; i < count; ++i) {
        const QRect r = list_->visualRect(folders_.index(i));
        const int y = viewport_pos.y();
        // The distance is 0 inside a line. With lines at 0-19 and 20-39 and the pointer at 50, the
        // distances are 31 and 11, so the second line wins. On a tie the upper line stays.
        const int distance = y < r.top() ? r.top() - y : (y > r.bottom() ? y - r.bottom() : 0);
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    list_->clearSelection();
    list_->selectionModel()->setCurrentIndex(folders_.index(nearest),
                                             QItemSelectionModel::ClearAndSelect);
    // The position is relative to the viewport, while popup needs screen coordinates.
    context_menu_->popup(list_->viewport()->mapToGlobal(viewport_pos));
}

bool SharedFoldersView::eventFilter(QObject* watched, QEvent* event) {
    if (list_ && watched == list_->viewport() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        // The pop-up decides the selection; a right-press over empty space keeps it.
        return true;
    // Other events go through the normal handling; returning true above keeps the press from
    // reaching the list.
    return QWidget::eventFilter(watched, event);
}

}  // namespace zandrel::sharing
