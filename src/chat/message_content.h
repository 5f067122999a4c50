#pragma once
// A room message's text as the chat view shows it: links tagged and normalised, a label line
// after each video link, and the image links to fetch.
#include <string>
#include <vector>

#include "chat/chat_line.h"

namespace zandrel::chat {

struct MessageContent {
    ChatLine spans;
    std::vector<std::string> image_links;  // normalised, in message order
};

MessageContent process_message_content(const std::string& message);

}  // namespace zandrel::chat
