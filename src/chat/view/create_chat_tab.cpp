#include "chat/view/create_chat_tab.h"

#include <QTabWidget>

namespace zandrel::chat {

ChatTab* create_chat_tab(QTabWidget& notebook, ChatRoom& room, Desktop& desktop) {
    auto* tab = new ChatTab(room, desktop);
    notebook.addTab(tab, QStringLiteral("Chat"));
    // The view and its formats exist now, so the log can be shown.
    room.load_chat_from_file();
    return tab;
}

}  // namespace zandrel::chat
