/*
 * Lists the rooms the hub offers and joins one by name. Showing the dialog or pressing Refresh
 * requests the list from Rooms, and the answer arrives later through room_list_received in
 * show_rooms. Selecting a row only copies its name into the entry, so join has a single source
 * whether the name was typed or picked. set_offered switches all the controls together.
 */
#include "chat/view/rooms_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/visible_text.h"

namespace zandrel::chat {

RoomsDialog::RoomsDialog(Rooms& rooms, QWidget* parent) : QDialog(parent), rooms_(rooms) {
    setWindowTitle(QStringLiteral("Rooms"));
    list_ = new QTreeWidget;
    list_->setHeaderLabels({QStringLiteral("Room"), QStringLiteral("Members")});
    list_->setRootIsDecorated(false);
    list_->setSortingEnabled(true);
    list_->sortByColumn(1, Qt::DescendingOrder);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setStretchLastSection(false);

    name_ = new QLineEdit;
    name_->setMaxLength(max_room_name_characters);
    name_->setPlaceholderText(QStringLiteral("Room name"));
    join_btn_ = new QPushButton(QStringLiteral("Join"));
    join_btn_->setDefault(true);
    refresh_btn_ = new QPushButton(QStringLiteral("Refresh"));
    auto* row = new QHBoxLayout;
    row->addWidget(name_, 1);
    row->addWidget(join_btn_);
    row->addWidget(refresh_btn_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(row);
    resize(420, 360);

    QObject::connect(join_btn_, &QPushButton::clicked, this, &RoomsDialog::join);
    QObject::connect(name_, &QLineEdit::returnPressed, this, &RoomsDialog::join);
    QObject::connect(refresh_btn_, &QPushButton::clicked, &rooms_, &Rooms::request_list);
    QObject::connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // The current item becomes null when the list is emptied, as on every refresh; the name in
        // the entry is then left as it is.
        if (item) name_->setText(item->data(0, Qt::UserRole).toString());
    });
    QObject::connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Set again because a double-click on the row that is already current brings no
        // currentItemChanged, and the entry may have been edited since.
        name_->setText(item->data(0, Qt::UserRole).toString());
        join();
    });
    QObject::connect(&rooms_, &Rooms::room_list_received, this, &RoomsDialog::show_rooms);
    // Left open when the hub goes or the next offers no rooms: nothing in it would work.
    QObject::connect(&rooms_, &Rooms::offered_changed, this, &RoomsDialog::set_offered);
    // offered_changed tells only of later changes, so the starting state is applied here.
    set_offered(rooms_.offered());
}

void RoomsDialog::set_offered(bool offered) {
    for (QWidget* part : {static_cast<QWidget*>(list_), static_cast<QWidget*>(name_),
                          static_cast<QWidget*>(join_btn_), static_cast<QWidget*>(refresh_btn_)})
        part->setEnabled(offered);
    // Rooms of a hub that no longer offers them should not remain on show.
    if (!offered) list_->clear();
}

void RoomsDialog::showEvent(QShowEvent* event) {
    // Each time it opens: the list it showed last may be of an earlier hour or another hub.
    rooms_.request_list();
    QDialog::showEvent(event);
}

void RoomsDialog::show_rooms(const std::vector<ListedRoom>& rooms) {
    // With sorting on, a row could move while its columns are still being filled. Turning it back
    // on afterwards sorts once, by the column the user last chose.
    list_->setSortingEnabled(false);
    list_->clear();
    for (const auto& r : rooms) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, QString::fromStdString(visible_text(r.room)));
        // The unaltered name goes into the entry and on to join, since the visible text may differ
        // from it.
        item->setData(0, Qt::UserRole, QString::fromStdString(r.room));
        // A number, so that the column sorts by count.
        item->setData(1, Qt::DisplayRole, static_cast<qlonglong>(r.members));
    }
    list_->setSortingEnabled(true);
}

void RoomsDialog::join() {
    // A name that was not accepted stays in the entry for correction.
    if (rooms_.join(name_->text().toStdString())) name_->clear();
}

}  // namespace zandrel::chat
