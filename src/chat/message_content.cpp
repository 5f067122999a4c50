/*
 * Turns one raw message into styled spans for the view and a list of image links to fetch. The
 * loop writes out the text and links from split_links in their original order. A link is
 * normalised once, and that form serves as its text, tag and target. A video link gets a second,
 * labelled span; an image link is also queued for the caller.
 */
#include "chat/message_content.h"

#include "chat/link_finder.h"

namespace zandrel::chat {

std::string line_text(const ChatLine& line) {
    std::string text;
    for (const auto& span : line) text += span.text;
    return text;
}

MessageContent process_message_content(const std::string& message) {
    MessageContent content;
    const LinkSplit split = split_links(message);
    for (std::size_t i = 0; i < split.pieces.size(); ++i) {
        if (!split.pieces[i].empty()) content.spans.push_back(plain_span(split.pieces[i]));
        // The last piece has no link after it, so this ends the loop before links is read out of
        // range.
        if (i >= split.links.size()) break;
        const std::string url = normalise_link(split.links[i]);
        content.spans.push_back(ChatSpan{.text = url,
                                         .tags = {"url", "url_" + url},
                                         .color = link_color,
                                         .underline = true,
                                         .link = url});
        if (!is_media_url(url)) continue;
        const MediaAction action = media_action(url);
        if (action.kind == MediaAction::Kind::video_label) {
            content.spans.push_back(plain_span("\n[YouTube Video] "));
            // This span has no "url_" tag; the view opens it through video_id and link instead.
            content.spans.push_back(ChatSpan{.text = url,
                                             .tags = {"youtube_" + action.video_id},
                                             .color = video_label_color,
                                             .underline = true,
                                             .link = url,
                                             .video_id = action.video_id});
            content.spans.push_back(plain_span("\n"));
        } else if (action.kind == MediaAction::Kind::fetch_image) {
            content.image_links.push_back(url);
        }
    }
    return content;
}

}  // namespace zandrel::chat
