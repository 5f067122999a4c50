/*
 * Gives each private conversation its own tab and holds back incoming messages that would open
 * tabs too fast. handle_private_message either appends a line to the sender's view or stores it in
 * waiting_lines_, with the sender queued in waiting_order_, and starts a timer that ends in
 * show_waiting. open_waiting moves a sender from that store into conversations_, replaying the
 * stored lines. The rows of waiting_list_ follow waiting_order_ index by index but may lag behind
 * it until the timer fires, so code using both has to cope with a missing list or row.
 */
#include "chat/view/private_chat_tabs.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/visible_text.h"
#include "chat/view/chat_tab.h"
#include "people/view/user_menu.h"

namespace zandrel::chat {

QString waiting_tab_title(std::size_t waiting) {
    return QStringLiteral("Private messages (%1 waiting)").arg(waiting);
}

QString private_tab_title(const std::string& username) {
    return QStringLiteral("PM: ") + QString::fromStdString(visible_text(username));
}

PrivateChatTabs::PrivateChatTabs(QTabWidget& notebook, PrivateChats& chats,
                                 const ClientState& state, Desktop& desktop, QObject* parent)
    : QObject(parent), notebook_(notebook), chats_(chats), state_(state), desktop_(desktop) {
    QObject::connect(&chats_, &PrivateChats::private_message_received, this,
                     &PrivateChatTabs::handle_private_message);
    // The first message to wait starts the timer, and those arriving in the next 100 ms share its
    // single refresh.
    waiting_refresh_.setSingleShot(true);
    waiting_refresh_.setInterval(100);
    QObject::connect(&waiting_refresh_, &QTimer::timeout, this, &PrivateChatTabs::show_waiting);
    // Other tabs may offer menus of their own on the same bar: each answers for its pages.
    QTabBar* bar = notebook_.tabBar();
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(bar, &QWidget::customContextMenuRequested, this,
                     &PrivateChatTabs::show_tab_menu);
}

void PrivateChatTabs::set_user_actions(const people::UserActions& actions) {
    // Kept as well as passed on, because views created later take their menu from this copy.
    user_actions_ = actions;
    for (auto& [username, conversation] : conversations_)
        conversation.view->set_user_actions(actions);
}

std::optional<std::string> PrivateChatTabs::username_of_page(const QWidget* page) const {
    for (const auto& [username, conversation] : conversations_)
        if (conversation.page == page) return username;
    return std::nullopt;
}

void PrivateChatTabs::show_tab_menu(const QPoint& bar_pos) {
    QTabBar* bar = notebook_.tabBar();
    const int index = bar->tabAt(bar_pos);
    // tabAt gives -1 for a point on the bar beside the tabs.
    if (index < 0) return;
    if (const auto username = username_of_page(notebook_.widget(index)))
        people::popup_user_menu(bar, user_actions_, *username, bar->mapToGlobal(bar_pos));
}

void PrivateChatTabs::start_private_chat(const std::string& selected_row) {
    const auto username = private_chat_target(selected_row, state_.nickname);
    if (!username) return;
    // A waiting sender has to go through open_waiting, or the new tab would appear without the
    // messages kept for it.
    if (waiting_lines_.count(*username))
        open_waiting(*username);
    else
        create_private_chat_tab(*username);
}

void PrivateChatTabs::create_private_chat_tab(const std::string& username) {
    if (const auto it = conversations_.find(username); it != conversations_.end()) {
        notebook_.setCurrentWidget(it->second.page);
        return;
    }
    // Reached only when a new tab is made, by the user or by a message. Tabs the user opens are
    // not limited themselves, but they use up the allowance that may_open_tab checks for incoming
    // messages.
    recent_tabs_.push_back(std::chrono::steady_clock::now());
    auto* page = new QWidget;
    auto* view = new ChatTextView(desktop_);
    view->set_user_actions(user_actions_);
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

    // The lambda copies username, since the reference parameter may not outlive this call.
    QObject::connect(send, &QPushButton::clicked, this, [this, username] { send_pm(username); });
    QObject::connect(entry, &QLineEdit::returnPressed, this,
                     [this, username] { send_pm(username); });
    // Recorded before the notebook gets the page, so that whatever reacts to the tab change can
    // already find the conversation through username_of_page.
    conversations_[username] = {page, view, entry};
    notebook_.setCurrentIndex(notebook_.addTab(page, tab_caption(private_tab_title(username))));
}

bool PrivateChatTabs::may_open_tab() {
    const auto now = std::chrono::steady_clock::now();
    // Times are appended in order, so the oldest is in front and the loop can stop at the first
    // one younger than a second.
    while (!recent_tabs_.empty() && now - recent_tabs_.front() >= std::chrono::seconds(1))
        recent_tabs_.pop_front();
    // Spread over the second, too: a burst handled in one pass of the event loop makes a few
    // tabs, not twenty, so the window never stalls for long.
    const auto in_burst = std::count_if(recent_tabs_.begin(), recent_tabs_.end(), [&](auto t) {
        // With five tabs made at 0 ms, a call at 200 ms counts five, and 5 < 5 refuses; at 250 ms
        // none of them counts and a tab may open again, as long as fewer than 20 were made within
        // the second.
        return now - t < std::chrono::milliseconds(250);
    });
    return recent_tabs_.size() < max_new_tabs_per_second &&
           static_cast<std::size_t>(in_burst) < max_new_tabs_at_once;
}

void PrivateChatTabs::show_waiting() {
    if (waiting_order_.empty()) {
        // removeTab only takes the page out of the notebook, so it is deleted separately. The list
        // goes with it as its child, which is why both pointers are reset and the next waiting
        // sender gets a new page.
        if (waiting_page_) notebook_.removeTab(notebook_.indexOf(waiting_page_));
        delete waiting_page_;
        waiting_page_ = nullptr;
        waiting_list_ = nullptr;
        return;
    }
    if (!waiting_page_) {
        waiting_page_ = new QWidget;
        waiting_list_ = new QListWidget;
        waiting_list_->setFont(ui_font(10));
        auto* layout = new QVBoxLayout(waiting_page_);
        layout->setContentsMargins(5, 5, 5, 5);
        layout->addWidget(waiting_list_);
        QObject::connect(waiting_list_, &QListWidget::itemActivated, this,
                         [this](QListWidgetItem* item) {
                             open_waiting(item->data(Qt::UserRole).toString().toStdString());
                         });
        notebook_.addTab(waiting_page_, waiting_tab_title(0));
    }
    // The list holds the waiting senders in order: new ones are added at its end.
    for (auto i = static_cast<std::size_t>(waiting_list_->count()); i < waiting_order_.size();
         ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(visible_text(waiting_order_[i])),
                                         waiting_list_);
        // The row shows the name as visible_text renders it; the unaltered name is stored beside
        // it because open_waiting looks the sender up by exact key.
        item->setData(Qt::UserRole, QString::fromStdString(waiting_order_[i]));
    }
    notebook_.setTabText(notebook_.indexOf(waiting_page_),
                         waiting_tab_title(waiting_order_.size()));
}

void PrivateChatTabs::open_waiting(const std::string& sender) {
    const auto it = waiting_lines_.find(sender);
    if (it == waiting_lines_.end()) return;
    const std::vector<ChatLine> lines = std::move(it->second);
    waiting_lines_.erase(it);
    const auto at = std::find(waiting_order_.begin(), waiting_order_.end(), sender);
    // The list may not exist yet, or may lack this row if the sender came after the last refresh.
    // In that case takeItem returns null and the delete does nothing.
    if (waiting_list_)
        delete waiting_list_->takeItem(static_cast<int>(at - waiting_order_.begin()));
    waiting_order_.erase(at);
    create_private_chat_tab(sender);
    for (const auto& line : lines) conversations_.at(sender).view->append_line(line);
    // Called directly rather than through the timer, so the count drops at once and the tab
    // disappears with its last sender.
    show_waiting();
}

void PrivateChatTabs::send_pm(const std::string& username) {
    const auto it = conversations_.find(username);
    if (it == conversations_.end()) return;
    // When no line comes back, nothing is shown and the entry keeps its text.
    if (auto line = chats_.send_pm(username, it->second.entry->text().toStdString())) {
        it->second.view->append_line(*line);
        it->second.entry->clear();
    }
}

void PrivateChatTabs::handle_private_message(const std::string& sender, const ChatLine& line) {
    if (!conversations_.count(sender)) {
        const auto waiting = waiting_lines_.find(sender);
        // A sender who already waits goes on waiting even when a tab would be allowed, since
        // showing this line first would put it ahead of the earlier ones.
        if (waiting != waiting_lines_.end() || !may_open_tab()) {
            // Kept in order until the user opens the conversation; no widget is touched here.
            if (waiting == waiting_lines_.end()) waiting_order_.push_back(sender);
            waiting_lines_[sender].push_back(line);
            // An active timer is not restarted: a steady stream of messages would otherwise keep
            // postponing the refresh.
            if (!waiting_refresh_.isActive()) waiting_refresh_.start();
            return;
        }
    }
    // For an existing conversation this only brings its tab to the front; either way the entry
    // exists afterwards, so at() below finds it.
    create_private_chat_tab(sender);
    const Conversation& conversation = conversations_.at(sender);
    conversation.view->append_line(line);
    Q_EMIT message_shown(conversation.page);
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
