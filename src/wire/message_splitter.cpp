/*
 * Collects stream bytes and hands out one bare JSON text at a time, found by counting brackets
 * outside strings. Call next() repeatedly after each append until it returns nothing, since one
 * read may hold several messages. The scan position, depth and string flags survive between calls,
 * so bytes already scanned are not scanned again.
 */
#include "wire/message_splitter.h"

namespace zandrel::wire {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::string> MessageSplitter::next() {
    // Zero means no message is under way, so the buffer may be trimmed here without upsetting the
    // scan.
    if (scanned_ == 0) {
        std::size_t start = 0;
        while (start < buffer_.size() && is_blank(buffer_[start])) ++start;
        buffer_.erase(0, start);
        if (buffer_.empty()) return std::nullopt;
        if (buffer_[0] != '{' && buffer_[0] != '[') {
            // Garbage before the next message: hand it out up to where one may begin.
            const auto cut = buffer_.find_first_of("{[");
            std::string junk = buffer_.substr(0, cut);
            buffer_.erase(0, cut == std::string::npos ? buffer_.size() : cut);
            return junk;
        }
    }
    for (; scanned_ < buffer_.size(); ++scanned_) {
        const char c = buffer_[scanned_];
        if (in_string_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                in_string_ = false;
            continue;
        }
        if (c == '"')
            in_string_ = true;
        else if (c == '{' || c == '[')
            ++depth_;
        else if (c == '}' || c == ']') {
            if (--depth_ == 0) {
                std::string message = buffer_.substr(0, scanned_ + 1);
                buffer_.erase(0, scanned_ + 1);
                // Only the position needs resetting: depth_ is already 0 and in_string_ false.
                scanned_ = 0;
                return message;
            }
        }
    }
    return std::nullopt;
}

}  // namespace zandrel::wire
