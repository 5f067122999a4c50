// The chat link finder on arbitrary message texts: the pieces and links put back together
// give the text again, and every link starts with one of the three prefixes.
#include <cstddef>
#include <cstdint>

#include "chat/link_finder.h"
#include "wire/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Chat texts reach the finder decoded from JSON strings, so always as valid UTF-8.
    if (!zandrel::is_valid_utf8(text)) return 0;
    const auto split = zandrel::chat::split_links(text);
    if (split.pieces.size() != split.links.size() + 1) __builtin_trap();
    std::string joined;
    for (std::size_t i = 0; i < split.links.size(); ++i) {
        const auto& link = split.links[i];
        if (link.rfind("http://", 0) != 0 && link.rfind("https://", 0) != 0 &&
            link.rfind("www.", 0) != 0)
            __builtin_trap();
        joined += split.pieces[i] + link;
        const auto shown = zandrel::chat::normalise_link(link);
        (void)zandrel::chat::is_media_url(shown);
        (void)zandrel::chat::media_action(shown);
        (void)zandrel::chat::url_path(shown);
    }
    joined += split.pieces.back();
    if (joined != text) __builtin_trap();
    return 0;
}
