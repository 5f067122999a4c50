#pragma once
// Cuts a byte stream of bare JSON texts into single messages. Unlike the clients' completion
// test it follows strings, so braces inside a chat text and two messages arriving in one read
// are both handled.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel::wire {

class MessageSplitter {
  public:
    explicit MessageSplitter(std::size_t max_message_bytes) : max_(max_message_bytes) {}

    void append(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole message, or text that cannot start one (handed out so the caller can
    // report it); nothing while a message is still incomplete.
    std::optional<std::string> next();
    // A message under way has grown past the limit: the sender is misbehaving.
    bool overflowed() const { return buffer_.size() > max_; }
    // Bytes of a message not yet complete are waiting (blanks between messages do not count
    // once next() has passed them).
    bool pending() const { return !buffer_.empty(); }

  private:
    std::string buffer_;
    std::size_t scanned_ = 0;  // how far the current message has been scanned
    int depth_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
    std::size_t max_;
};

}  // namespace zandrel::wire
