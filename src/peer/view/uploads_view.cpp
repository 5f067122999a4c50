#include "peer/view/uploads_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/format_file_size.h"
#include "base/transfer_rate.h"
#include "ui/progress_cell_delegate.h"

namespace zandrel::peer {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

double fraction_of(const UploadRow& row) {
    if (row.total_bytes == 0) return row.state == UploadState::completed ? 1.0 : 0.0;
    return static_cast<double>(row.sent_bytes) / static_cast<double>(row.total_bytes);
}

void set_text(QTreeWidgetItem& item, int column, const QString& text) {
    if (item.text(column) != text) item.setText(column, text);
}

}  // namespace

UploadsView::UploadsView(UploadList& uploads, QWidget* parent)
    : QWidget(parent),
      uploads_(uploads),
      tree_(new QTreeWidget),
      clear_btn_(new QPushButton(QStringLiteral("Clear"))),
      speed_timer_(new QTimer(this)),
      refresh_timer_(new QTimer(this)) {
    tree_->setObjectName(QStringLiteral("uploads_tree"));
    tree_->setRootIsDecorated(false);
    tree_->setIndentation(0);
    tree_->setColumnCount(5);
    tree_->setHeaderLabels({QStringLiteral("Peer"), QStringLiteral("File"),
                            QStringLiteral("Progress"), QStringLiteral("Speed"),
                            QStringLiteral("Status")});
    tree_->setColumnWidth(peer_column, 150);
    tree_->setColumnWidth(file_column, 250);
    tree_->setColumnWidth(progress_column, 150);
    tree_->setColumnWidth(speed_column, 100);
    tree_->header()->setStretchLastSection(true);
    tree_->setItemDelegateForColumn(progress_column, new ui::ProgressCellDelegate(tree_));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(clear_btn_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(tree_, 1);
    layout->addLayout(buttons);

    refresh_timer_->setSingleShot(true);
    refresh_timer_->setInterval(refresh_interval_ms);
    connect(refresh_timer_, &QTimer::timeout, this, &UploadsView::refresh);
    connect(&uploads_, &UploadList::changed, this, [this] {
        if (!refresh_timer_->isActive()) refresh_timer_->start();
    });
    // A click is answered at once, not with the list's next changes.
    connect(clear_btn_, &QPushButton::clicked, this, [this] {
        uploads_.clear_finished();
        refresh();
    });
    // A stalled upload reports nothing; sampling once a second lets its speed fall.
    connect(speed_timer_, &QTimer::timeout, this, [this] {
        uploads_.sample_speeds();
        refresh();
    });
    speed_timer_->start(1000);
}

void UploadsView::set_user_addresses(std::map<std::string, std::string> nickname_by_address) {
    nickname_by_address_ = std::move(nickname_by_address);
    refresh();
}

QString UploadsView::peer_text(const std::string& host) const {
    const auto it = nickname_by_address_.find(host);
    return q(it == nickname_by_address_.end() ? host : it->second);
}

void UploadsView::refresh() {
    const auto rows = uploads_.rows();
    // Rows only come and go at the ends, so matching by position keeps the items in place.
    while (tree_->topLevelItemCount() > static_cast<int>(rows.size()))
        delete tree_->takeTopLevelItem(tree_->topLevelItemCount() - 1);
    while (tree_->topLevelItemCount() < static_cast<int>(rows.size()))
        tree_->addTopLevelItem(new QTreeWidgetItem);
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const UploadRow& row = rows[static_cast<std::size_t>(i)];
        QTreeWidgetItem& item = *tree_->topLevelItem(i);
        const double fraction = fraction_of(row);
        set_text(item, peer_column, peer_text(row.peer_host));
        set_text(item, file_column, q(row.name));
        set_text(item, progress_column, QStringLiteral("%1%").arg(fraction * 100.0, 0, 'f', 1));
        if (item.data(progress_column, ui::ProgressCellDelegate::progress_role).toDouble() !=
            fraction)
            item.setData(progress_column, ui::ProgressCellDelegate::progress_role, fraction);
        const bool sending = row.state == UploadState::sending;
        set_text(
            item, speed_column,
            sending && row.bytes_per_second ? q(format_speed(*row.bytes_per_second)) : QString());
        set_text(item, status_column, q(upload_status_text(row)));
    }
}

}  // namespace zandrel::peer
