/*
 * Checks the members of a browse request, fetches the tree and turns it into either a refusal text
 * or a header with its body. A malformed member throws, while a folder that is denied or not found
 * comes back as an ordinary reply with its refusal set, so the caller must look at that before
 * using the header.
 */
#include "peer/browse_answer.h"

#include <fmt/format.h>

#include <stdexcept>

#include "shares/browse_walk.h"
#include "wire/browse_reply.h"

namespace zandrel::peer {

shares::BrowseRequest read_browse_request(const wire::Json& request) {
    shares::BrowseRequest read;
    // An absent member keeps the default of BrowseRequest; one that is present but null counts as
    // the wrong type and throws.
    if (const auto path = request.find("path"); path != request.end()) {
        if (!path->is_string()) throw std::runtime_error("'path' is not text");
        read.path = path->get<std::string>();
    }
    if (const auto depth = request.find("depth"); depth != request.end()) {
        // Compared as 64 bits before it is narrowed to 32, so 4294967297 is refused instead of
        // wrapping round to 1.
        if (!depth->is_number_integer() || depth->get<std::int64_t>() < 1 ||
            depth->get<std::int64_t>() > max_browse_depth)
            throw std::runtime_error(
                fmt::format("'depth' is not a whole number from 1 to {}", max_browse_depth));
        read.depth = depth->get<std::uint32_t>();
    }
    return read;
}

BrowseReply answer_browse(const shares::BrowseRequest& request, const FolderList& shared_folders,
                          shares::ShareBrowser* browser) {
    auto answer = browser ? browser->browse(request, shared_folders)
                          : shares::browse_by_walk(request, shared_folders);
    BrowseReply reply;
    switch (answer.refusal) {
        case shares::BrowseRefusal::access_denied:
            reply.refusal = "Access denied";
            return reply;
        case shares::BrowseRefusal::folder_not_found:
            reply.refusal = "Folder not found";
            return reply;
        case shares::BrowseRefusal::none:
            break;
    }
    reply.folders = answer.tree.folders.size();
    reply.files = answer.tree.files.size();
    // Encoded before the header is made, because the header announces the body's length.
    reply.body = wire::encode_browse_body(answer.tree);
    reply.header = wire::make_browse_header(reply.body.size(), reply.folders, reply.files);
    return reply;
}

}  // namespace zandrel::peer
