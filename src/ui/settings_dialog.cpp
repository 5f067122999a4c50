/*
 * Builds the modal settings form in three framed groups and, on Save, carries its contents into
 * memory, then the main window, then the settings file. The group builders fill the widget
 * pointers from the values in memory, so they must all run before the save slot reads those
 * pointers. Edits live only in the widgets until Save, so Cancel before that has nothing to undo.
 * Judging the typed text is left to take_over_settings; a refusal or a failed write keeps the
 * dialog open.
 */
#include "ui/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "base/operation_guard.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/nickname_list_editor.h"
#include "ui/settings_form.h"

namespace zandrel::ui {
namespace {

// Makes a line edit sized in characters. The width is read back through maximumWidth(), so
// set_width_in_characters must run before either branch uses it.
QLineEdit* entry(const QString& text, int characters, bool stretches) {
    auto* e = new QLineEdit(text);
    set_width_in_characters(*e, characters);
    if (stretches) {
        // At least its width in characters, and as wide as the column grows.
        e->setMinimumWidth(e->maximumWidth());
        // Lifts the cap only after it has been copied to the minimum; in the other order the
        // minimum itself would become QWIDGETSIZE_MAX.
        e->setMaximumWidth(QWIDGETSIZE_MAX);
        e->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        // Minimum and maximum become equal, so the layout can neither widen nor squeeze a short
        // number field.
        e->setFixedWidth(e->maximumWidth());
    }
    return e;
}

QLabel* label(const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text));
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

// Wraps a filled grid in a captioned frame. The grid and its widgets are created without a parent;
// setLayout hands them to the group, which deletes them with itself. Column 1 takes the spare
// width.
QGroupBox* group_with(const QString& caption, QGridLayout* grid) {
    auto* group = new QGroupBox(caption);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setSpacing(5);
    grid->setColumnStretch(1, 1);
    group->setLayout(grid);
    return group;
}

}  // namespace

// Keeps references to the state, the desktop and the window, so all three must outlive the dialog.
// The window is also the dialog's parent and would delete it along with itself.
SettingsDialog::SettingsDialog(ClientState& state, Desktop& desktop, MainWindow& window,
                               std::function<void()> save_settings)
    : QDialog(&window),
      state_(state),
      desktop_(desktop),
      window_(window),
      save_settings_(std::move(save_settings)) {
    setWindowTitle(QStringLiteral("Client Settings"));
    setFixedSize(500, 520);
    setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    layout->addWidget(create_server_group());
    layout->addSpacing(10);
    layout->addWidget(create_client_group());
    layout->addSpacing(10);
    layout->addWidget(create_people_group());
    layout->addSpacing(10);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    buttons->addStretch(1);
    cancel_btn_ = new QPushButton(QStringLiteral("Cancel"));
    save_btn_ = new QPushButton(QStringLiteral("Save"));
    // Return in a field does not save, as with the rest of the client's forms.
    cancel_btn_->setAutoDefault(false);
    save_btn_->setAutoDefault(false);
    connect(cancel_btn_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_btn_, &QPushButton::clicked, this, &SettingsDialog::save_settings_and_close);
    buttons->addWidget(cancel_btn_);
    buttons->addWidget(save_btn_);
    layout->addLayout(buttons);
    layout->addStretch(1);
}

QWidget* SettingsDialog::create_server_group() {
    const SettingsForm form = settings_form_from(state_);
    auto* grid = new QGridLayout;
    server_host_ = entry(form.server_host, 20, true);
    server_port_ = entry(form.server_port, 10, false);
    client_port_ = entry(form.client_port, 10, false);
    grid->addWidget(label("Server Host:"), 0, 0);
    grid->addWidget(server_host_, 0, 1);
    grid->addWidget(label("Server Port:"), 0, 2);
    grid->addWidget(server_port_, 0, 3);
    grid->addWidget(label("Client Port:"), 1, 0);
    // Left alignment keeps the fixed-width field next to its label; without it the field would be
    // centred in the stretching column.
    grid->addWidget(client_port_, 1, 1, Qt::AlignLeft);
    server_tls_ = new QCheckBox(QStringLiteral("Encrypt (TLS)"));
    server_tls_->setToolTip(
        QStringLiteral("Connect to the server over TLS; the server must offer it"));
    server_tls_->setChecked(form.server_tls);
    grid->addWidget(server_tls_, 1, 2, 1, 2);
    return group_with(QStringLiteral("Server Settings"), grid);
}

QWidget* SettingsDialog::create_client_group() {
    const SettingsForm form = settings_form_from(state_);
    auto* grid = new QGridLayout;
    nickname_ = entry(form.nickname, 20, true);
    download_folder_ = entry(form.download_folder, 20, true);
    chat_log_ = entry(form.chat_log, 20, true);
    upload_speed_limit_ = entry(form.upload_speed_limit, 10, false);
    browse_btn_ = new QPushButton(QStringLiteral("Browse"));
    browse_btn_->setAutoDefault(false);
    connect(browse_btn_, &QPushButton::clicked, this, &SettingsDialog::browse_download_folder);
    auto* hint = new QLabel(QStringLiteral("(0 = unlimited)"));
    hint->setFont(font_named(QStringLiteral("Arial"), 8));

    grid->addWidget(label("Nickname:"), 0, 0);
    grid->addWidget(nickname_, 0, 1);
    grid->addWidget(label("Download Folder:"), 1, 0);
    grid->addWidget(download_folder_, 1, 1);
    grid->addWidget(browse_btn_, 1, 2);
    grid->addWidget(label("Chat Log File:"), 2, 0);
    grid->addWidget(chat_log_, 2, 1);
    grid->addWidget(label("Upload Speed Limit (KB/s):"), 3, 0);
    // The field and its hint share a nested row spanning columns 1 and 2; the trailing stretch
    // takes the spare width and so holds the hint beside the field.
    auto* limit_row = new QHBoxLayout;
    limit_row->setSpacing(5);
    limit_row->addWidget(upload_speed_limit_);
    limit_row->addWidget(hint);
    limit_row->addStretch(1);
    grid->addLayout(limit_row, 3, 1, 1, 2);

    concurrent_downloads_ = entry(form.concurrent_downloads, 10, false);
    grid->addWidget(label("Concurrent downloads:"), 4, 0);
    grid->addWidget(concurrent_downloads_, 4, 1, Qt::AlignLeft);
    completion_notice_ = new QComboBox;
    // The enum value travels as item data, so Save reads back the choice itself rather than a
    // label or a list position. A new kind of notice has to be added here to be selectable.
    for (auto notice : {CompletionNotice::message_box, CompletionNotice::desktop_notification,
                        CompletionNotice::none})
        completion_notice_->addItem(QString::fromStdString(completion_notice_label(notice)),
                                    static_cast<int>(notice));
    completion_notice_->setCurrentIndex(
        completion_notice_->findData(static_cast<int>(form.completion_notice)));
    grid->addWidget(label("Completion notice:"), 5, 0);
    grid->addWidget(completion_notice_, 5, 1, Qt::AlignLeft);

    chat_images_ = new QCheckBox(QStringLiteral("Show images from chat links"));
    chat_images_->setToolTip(
        QStringLiteral("Off: image links stay links, and nothing is fetched from their hosts"));
    chat_images_->setChecked(form.show_chat_images);
    // Pictures already shown stay, and earlier links are not fetched when it is turned on.
    auto* chat_images_hint = new QLabel(QStringLiteral("(for messages from now on)"));
    chat_images_hint->setFont(font_named(QStringLiteral("Arial"), 8));
    auto* chat_images_row = new QHBoxLayout;
    chat_images_row->setSpacing(5);
    chat_images_row->addWidget(chat_images_);
    chat_images_row->addWidget(chat_images_hint);
    chat_images_row->addStretch(1);
    grid->addLayout(chat_images_row, 6, 0, 1, 3);
    return group_with(QStringLiteral("Client Settings"), grid);
}

QWidget* SettingsDialog::create_people_group() {
    const SettingsForm form = settings_form_from(state_);
    ignored_users_ = new NicknameListEditor(QStringLiteral("Ignored users"),
                                            QStringLiteral("ignored_users"), form.ignored_users);
    ignored_users_->setToolTip(QStringLiteral(
        "Their lines in the room and private messages, and their search results, are hidden; "
        "the chat log keeps their room lines, marked"));
    banned_users_ = new NicknameListEditor(QStringLiteral("Banned users"),
                                           QStringLiteral("banned_users"), form.banned_users);
    banned_users_->setToolTip(QStringLiteral(
        "Your file server refuses every request from the addresses the server gives for them"));
    auto* grid = new QGridLayout;
    grid->addWidget(ignored_users_, 0, 0);
    grid->addWidget(banned_users_, 0, 1);
    // group_with gives column 1 a stretch of 1; the same factor here lets the two editors share
    // the width evenly instead of the right one taking all the spare room.
    grid->setColumnStretch(0, 1);
    auto* group = group_with(QStringLiteral("People"), grid);
    group->setObjectName(QStringLiteral("people_group"));
    return group;
}

// The folder now in the field is passed as the starting point. A chooser that returns no value
// leaves the field alone; a chosen folder changes only the field and reaches state_ with Save.
void SettingsDialog::browse_download_folder() {
    const auto chosen =
        desktop_.ask_directory("Select Download Folder", download_folder_->text().toStdString());
    if (chosen) download_folder_->setText(QString::fromStdString(*chosen));
}

void SettingsDialog::save_settings_and_close() {
    // The initialisers are matched to SettingsForm by position, so their order must follow the
    // struct. Several neighbours are all QString, and two of them swapped would still compile and
    // put, say, the server port into the client port.
    const SettingsForm form{
        server_host_->text(),
        server_port_->text(),
        client_port_->text(),
        nickname_->text(),
        download_folder_->text(),
        chat_log_->text(),
        upload_speed_limit_->text(),
        server_tls_->isChecked(),
        concurrent_downloads_->text(),
        static_cast<CompletionNotice>(completion_notice_->currentData().toInt()),
        chat_images_->isChecked(),
        ignored_users_->nicknames(),
        banned_users_->nicknames()};
    switch (take_over_settings(form, state_)) {
        case TakeOver::reserved_nickname:
            desktop_.show_error("Invalid Nickname",
                                "The nickname 'ADMIN' is reserved and cannot be used.");
            // state_ still holds the previous nickname at this point, so the field goes back to
            // the one in use.
            nickname_->setText(QString::fromStdString(state_.nickname));
            return;
        case TakeOver::bad_port:
            // The user corrects the field and saves again.
            return;
        case TakeOver::taken:
            break;
    }
    // The window is fed from state_, not from the form, so it shows what was taken over: a port
    // typed as +6000 appears as 6000.
    const QString nickname = QString::fromStdString(state_.nickname);
    window_.set_server_text(QString::fromStdString(state_.server_host));
    window_.set_port_text(QString::number(state_.server_port));
    window_.set_nickname_text(nickname);
    window_.update_title(nickname);
    // The values are in memory and in the window; when they cannot be saved the dialog stays
    // open.
    if (auto failed = run_guarded("save_settings_and_close", save_settings_)) {
        // The failure message goes to the status line and accept() is skipped. Save can be pressed
        // again, but Cancel no longer brings back the old values.
        window_.set_status(QString::fromStdString(*failed));
        return;
    }
    accept();
}

// The dialog is opened with show(), so the call returns while it is still open. WA_DeleteOnClose
// deletes it on closing, after which the returned pointer must not be used.
SettingsDialog* show_settings(ClientState& state, Desktop& desktop, MainWindow& window,
                              std::function<void()> save_settings) {
    auto* dialog = new SettingsDialog(state, desktop, window, std::move(save_settings));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

}  // namespace zandrel::ui
