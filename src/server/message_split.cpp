/*
 * Cuts a text into its JSON values and accepts only objects and arrays.
 */
#include "server/message_split.h"

#include "wire/message_splitter.h"

namespace zandrel::server {

std::optional<std::vector<std::string>> split_concatenated_messages(std::string_view text) {
    wire::MessageSplitter splitter(text.size());
    splitter.append(text);
    std::vector<std::string> pieces;
    while (auto piece = splitter.next()) {
        if (piece->front() != '{' && piece->front() != '[') return std::nullopt;
        pieces.push_back(std::move(*piece));
    }
    // An unfinished tail or a single message gives nothing, so the listener keeps its text whole.
    if (splitter.pending() || pieces.size() < 2) return std::nullopt;
    return pieces;
}

}  // namespace zandrel::server
