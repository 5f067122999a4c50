#pragma once
// Reading a peer's file or folder reply: a decimal length, ":", a JSON header of that length,
// then the body. Every check that a hostile peer could defeat lives here, so the transfers
// only ever see a well-formed header.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/tcp_socket.h"
#include "wire/message.h"

namespace zandrel::downloads {

using wire::Json;

// A header longer than this is refused before any of it is read.
inline constexpr std::size_t max_header_bytes = 64u * 1024u * 1024u;

// A reply the transfer cannot use; row_text goes to the Downloads view, queue_text to the
// queue entry's `error`.
class ReplyError : public std::runtime_error {
  public:
    ReplyError(std::string row_text, std::string queue_text)
        : std::runtime_error(queue_text),
          row_text_(std::move(row_text)),
          queue_text_(std::move(queue_text)) {}
    const std::string& row_text() const { return row_text_; }
    const std::string& queue_text() const { return queue_text_; }

    static ReplyError no_response();
    static ReplyError invalid_response();
    static ReplyError incomplete_response();
    static ReplyError peer_error(const std::string& error);

  private:
    std::string row_text_;
    std::string queue_text_;
};

// Reads the length and the header and returns the header object. Throws ReplyError for an
// unusable reply and net::NetError for a failing connection.
Json read_reply_header(net::TcpSocket& socket);

// The length prefix as the protocol allows it (blanks and a sign around decimal digits).
// Nothing when it does not read as an integer.
std::optional<long long> parse_reply_length(std::string_view text);

// A file header's `size`: 0 when missing; ReplyError when it is not a non-negative integer.
std::uint64_t file_size_of(const Json& header);

// A file header's `offset`: the byte its body starts at. 0 when missing; ReplyError when it
// is not a whole number.
std::uint64_t body_offset_of(const Json& header);

// A whole number within a signed 64-bit value; nothing for any other value.
std::optional<std::int64_t> signed_whole_number(const Json& value);

// A header's or manifest entry's `modified_ns`: the modification time of the peer's file, as
// a whole number of nanoseconds. Nothing when the peer did not tell it, or told something
// else: the transfer then goes on as with a peer that never tells.
std::optional<std::int64_t> modified_ns_of(const Json& object);

struct ManifestEntry {
    std::string relative_path;
    std::uint64_t size = 0;
    std::string path;  // the entry's path on the peer; empty when the peer gave none
    std::optional<std::int64_t> modified_ns;
};
struct FolderManifest {
    std::vector<ManifestEntry> files;
    std::uint64_t total_bytes = 0;  // sum of the entries' sizes
};
// A folder header's `files`, checked whole before anything is written: every entry an object
// with a text `relative_path` and a non-negative integer `size`. Throws ReplyError.
FolderManifest folder_manifest_of(const Json& header);

}  // namespace zandrel::downloads
