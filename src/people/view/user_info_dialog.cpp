/*
 * Shows the outcome of a user info request in a window and keeps track of the open windows by
 * nickname. show_user_info() raises a window that is still open, or else makes one in its waiting
 * state and starts a fetch, whose callback fills it through show_outcome(). A window deletes
 * itself on closing, so the map holds QPointers that turn null by themselves, and the fetch is
 * given the window as its receiver so that a late answer is dropped.
 */
#include "people/view/user_info_dialog.h"

#include <fmt/format.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/counted.h"
#include "base/cut_text.h"
#include "base/format_file_size.h"
#include "base/visible_text.h"

namespace zandrel::people {
namespace {

// For single-line text from outside, such as nicknames, client names and errors. cut_text() runs
// first, so visible_text() works on what is left after the cut.
QString shown(const std::string& outside_text) {
    return QString::fromStdString(visible_text(cut_text(outside_text)));
}

}  // namespace

QString shared_summary_text(const UserInfo& info) {
    return QString::fromStdString(
        fmt::format("Shared: {} in {}, {}", counted(info.shared_files, "file", "files"),
                    counted(info.shared_folders, "folder", "folders"),
                    format_file_size(static_cast<double>(info.shared_size))));
}

UserInfoDialog::UserInfoDialog(const std::string& nickname, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("user_info_dialog"));
    setWindowTitle(QStringLiteral("User info: ") + shown(nickname));
    // Escape and the Close button both end in reject(), which with this attribute also deletes the
    // window. A plain pointer to it must not be kept past that.
    setAttribute(Qt::WA_DeleteOnClose);
    status_ = new QLabel(QStringLiteral("Fetching..."));
    status_->setObjectName(QStringLiteral("user_info_status"));
    status_->setWordWrap(true);
    description_ = new QPlainTextEdit;
    description_->setObjectName(QStringLiteral("user_info_description"));
    description_->setReadOnly(true);
    description_->setMinimumSize(360, 120);
    description_->hide();
    shared_ = new QLabel;
    uploads_ = new QLabel;
    client_ = new QLabel;
    // Hidden until there is info to show, so that while waiting, or after an error, the status
    // line stands alone. Plain text keeps markup in a peer's client name from being rendered.
    for (QLabel* label : {shared_, uploads_, client_}) {
        label->setTextFormat(Qt::PlainText);
        label->hide();
    }
    status_->setTextFormat(Qt::PlainText);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // Close has the reject role in a button box, so its click arrives as rejected and not as
    // accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The widgets were made without a parent; adding them to this layout makes the dialog their
    // owner.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(description_, 1);
    layout->addWidget(shared_);
    layout->addWidget(uploads_);
    layout->addWidget(client_);
    layout->addWidget(buttons);
}

void UserInfoDialog::show_outcome(const UserInfoOutcome& outcome) {
    // An error just replaces "Fetching..." in the status line, and the other widgets stay hidden.
    if (!outcome.info) {
        status_->setText(shown(outcome.error));
        return;
    }
    const UserInfo& info = *outcome.info;
    status_->hide();
    // The description does not pass through shown(), so cut_text() does not shorten it; its length
    // is bounded by the 4 KiB cut made when the reply is read.
    description_->setPlainText(QString::fromStdString(visible_lines(info.description)));
    description_->show();
    shared_->setText(shared_summary_text(info));
    uploads_->setText(QStringLiteral("Uploads running: %1").arg(info.uploads_running));
    client_->setText(QStringLiteral("Client: ") + shown(info.client) + QLatin1Char(' ') +
                     shown(info.version));
    for (QLabel* label : {shared_, uploads_, client_}) label->show();
}

UserInfoDialogs::UserInfoDialogs(UserInfoFetcher& fetcher, QWidget* parent_window)
    : QObject(parent_window), fetcher_(fetcher), parent_window_(parent_window) {}

// Null both for a nickname that was not asked about and for one whose window has since closed, as
// its QPointer is then null.
UserInfoDialog* UserInfoDialogs::dialog(const std::string& nickname) const {
    const auto it = open_.find(nickname);
    return it == open_.end() ? nullptr : it->second.data();
}

UserInfoDialog* UserInfoDialogs::show_user_info(
    const std::string& nickname, const std::optional<downloads::PeerAddresses>& peer) {
    // An open window is raised as it stands, without a new fetch, even if it shows an error.
    // Closing it first is what allows a fresh request.
    if (UserInfoDialog* open = dialog(nickname)) {
        open->raise();
        open->activateWindow();
        return open;
    }
    // Clears out entries of closed windows, which would otherwise pile up, one for each nickname
    // asked about.
    std::erase_if(open_, [](const auto& entry) { return entry.second.isNull(); });
    auto* shown_dialog = new UserInfoDialog(nickname, parent_window_);
    open_[nickname] = shown_dialog;
    // Shown before the fetch starts, so "Fetching..." is visible while the peer is being reached.
    shown_dialog->show();
    if (!peer) {
        shown_dialog->show_outcome({std::nullopt, "No address is known for " + nickname +
                                                      "; ask from one of their search results"});
        return shown_dialog;
    }
    // The lambda holds a plain pointer, which is valid because fetch() skips the callback once its
    // receiver, this same window, is gone.
    fetcher_.fetch(nickname, *peer, shown_dialog, [shown_dialog](const UserInfoOutcome& outcome) {
        shown_dialog->show_outcome(outcome);
    });
    return shown_dialog;
}

}  // namespace zandrel::people
