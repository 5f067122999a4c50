#include "chat/view/private_chat_tabs.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "chat/view/chat_tab.h"

namespace zandrel::chat {

namespace {

// Tab captions treat "&" as a mnemonic marker; a nickname shows as it is written.
QString caption_of(const QString& title) {
    QString caption = title;
    return caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

QString private_tab_title(const std::string& username) {
    return QStringLiteral("PM: ") + QString::fromStdString(username);
}

PrivateChatTabs::PrivateChatTabs(QTabWidget& notebook, PrivateChats& chats,
                                 const ClientState& state, Desktop& desktop, QObject* parent)
    : QObject(parent), notebook_(notebook), chats_(chats), state_(state), desktop_(desktop) {
    QObject::connect(&chats_, &PrivateChats::private_message_received, this,
                     &PrivateChatTabs::handle_private_message);
}

void PrivateChatTabs::start_private_chat(const std::string& selected_row) {
    if (auto username = private_chat_target(selected_row, state_.nickname))
        create_private_chat_tab(*username);
}

void PrivateChatTabs::create_private_chat_tab(const std::string& username) {
    const QString caption = caption_of(private_tab_title(username));
    for (int i = 0; i < notebook_.count(); ++i) {
        if (notebook_.tabText(i) == caption) {
            notebook_.setCurrentIndex(i);
            return;
        }
    }
    auto* page = new QWidget;
    auto* view = new ChatTextView(desktop_);
    auto* entry = new QLineEdit;
    entry->setFont(ui_font(9));
    auto* send = new QPushButton(QStringLiteral("Send"));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(5);
    row->addWidget(entry, 1);
    row->addWidget(send);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view, 1);
    layout->addLayout(row);

    QObject::connect(send, &QPushButton::clicked, this, [this, username] { send_pm(username); });
    QObject::connect(entry, &QLineEdit::returnPressed, this,
                     [this, username] { send_pm(username); });
    conversations_[username] = {view, entry};
    notebook_.setCurrentIndex(notebook_.addTab(page, caption));
}

void PrivateChatTabs::send_pm(const std::string& username) {
    const auto it = conversations_.find(username);
    if (it == conversations_.end()) return;
    if (auto line = chats_.send_pm(username, it->second.entry->text().toStdString())) {
        it->second.view->append_line(*line);
        it->second.entry->clear();
    }
}

void PrivateChatTabs::handle_private_message(const std::string& sender, const ChatLine& line) {
    create_private_chat_tab(sender);
    if (auto* view = conversation(sender)) {
        view->append_line(line);
        Q_EMIT message_shown(view->parentWidget());
    }
}

ChatTextView* PrivateChatTabs::conversation(const std::string& username) const {
    const auto it = conversations_.find(username);
    return it == conversations_.end() ? nullptr : it->second.view;
}

QLineEdit* PrivateChatTabs::entry(const std::string& username) const {
    const auto it = conversations_.find(username);
    return it == conversations_.end() ? nullptr : it->second.entry;
}

}  // namespace zandrel::chat
