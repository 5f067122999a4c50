#pragma once
// Adds the Chat tab to the main window's notebook and fills its view from the room's log.
#include "chat/view/chat_tab.h"

class QTabWidget;

namespace zandrel::chat {

ChatTab* create_chat_tab(QTabWidget& notebook, ChatRoom& room, Desktop& desktop);

}  // namespace zandrel::chat
