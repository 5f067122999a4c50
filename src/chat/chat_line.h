#pragma once
// What a chat view shows, decided in core: a line is a run of spans, each with its text, the
// names of the tags it carries and how those tags look. Views only render spans.
#include <string>
#include <vector>

namespace zandrel::chat {

inline constexpr const char* link_color = "#0000FF";
inline constexpr const char* system_color = "#FF0000";
inline constexpr const char* own_nickname_color = "#0000FF";
inline constexpr const char* video_label_color = "#800080";

struct ChatSpan {
    std::string text;
    std::vector<std::string> tags;  // "system", "url", "url_{link}", "nickname_{sender}", ...
    std::string color;              // "#RRGGBB"; empty for the view's own colour
    bool bold = false;              // the chat font in bold
    bool underline = false;
    std::string link;      // opened in the web browser on a click
    std::string video_id;  // video labels: a click opens the link bound last to this id
    // On the span that shows a sender: the nickname exactly as the hub sent it, which the
    // shown text (made visible, followed by ": ") need not spell the same way.
    std::string nickname;
};

using ChatLine = std::vector<ChatSpan>;

inline ChatSpan plain_span(std::string text) { return ChatSpan{.text = std::move(text)}; }

// All the text of a line, as a reader sees it.
std::string line_text(const ChatLine& line);

}  // namespace zandrel::chat
