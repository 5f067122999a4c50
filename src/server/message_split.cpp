#include "server/message_split.h"

namespace zandrel::server {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::vector<std::string>> split_concatenated_messages(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i == text.size()) break;
        if (text[i] != '{' && text[i] != '[') return std::nullopt;
        const std::size_t start = i;
        int depth = 0;
        bool in_string = false, escaped = false, closed = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (in_string) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                ++i;
                closed = true;
                break;
            }
        }
        if (!closed) return std::nullopt;
        pieces.emplace_back(text.substr(start, i - start));
    }
    if (pieces.size() < 2) return std::nullopt;
    return pieces;
}

}  // namespace zandrel::server
