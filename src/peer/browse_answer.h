#pragma once
// The file server's answer to a browse request: its members checked, the tree from the share
// index (or the walk), the header and the compressed body.
#include <optional>
#include <string>

#include "shares/share_browser.h"
#include "wire/message.h"

namespace zandrel::peer {

// A request may name a depth of at most this many levels.
inline constexpr std::uint32_t max_browse_depth = 1000;

struct BrowseReply {
    std::string refusal;  // the bare error reply's text; empty when granted
    wire::Json header;    // the length-prefixed header, when granted
    std::string body;     // what follows the header
    std::size_t folders = 0, files = 0;
};

// Reads `path` and `depth`; throws std::runtime_error, naming the member, when they are not a
// text and a whole number from 1 to max_browse_depth.
shares::BrowseRequest read_browse_request(const wire::Json& request);

// From `browser` (the share index) when given, else by the walk.
BrowseReply answer_browse(const shares::BrowseRequest& request, const FolderList& shared_folders,
                          shares::ShareBrowser* browser);

}  // namespace zandrel::peer
