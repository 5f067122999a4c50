/*
 * Turns the start of a peer's reply into a checked JSON object and then into typed values.
 * read_reply_header takes bytes from the socket strictly in order: the length up to the colon,
 * then exactly that many header bytes, so the next unread byte is the body's first. The functions
 * that read the size, the offset and the folder's file list work on the returned object alone and
 * can run in any order. A malformed required value ends in ReplyError, while a malformed
 * modification time only reads as absent.
 */
#include "downloads/peer_reply.h"

#include <cctype>
#include <limits>
#include <optional>

#include "base/cut_text.h"

namespace zandrel::downloads {
namespace {

// Longest prefix accepted before ":"; a real length has at most ten digits.
constexpr std::size_t max_length_prefix = 64;
constexpr std::size_t header_piece = 4096;

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Accepts a number stored as unsigned, or as signed when it is not negative: 5 passes, while -1,
// 5.0 and "5" give nothing.
std::optional<std::uint64_t> whole_number(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto v = value.get<long long>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

// Sizes past this could not be summed safely; no real file comes near it.
constexpr std::uint64_t max_size =
    static_cast<std::uint64_t>(std::numeric_limits<long long>::max());

}  // namespace

ReplyError ReplyError::no_response() { return {"Error: No response", "No response from peer"}; }
ReplyError ReplyError::invalid_response() {
    return {"Error: Invalid response", "Invalid response from peer"};
}
ReplyError ReplyError::incomplete_response() {
    return {"Error: Incomplete response", "Incomplete response from peer"};
}
ReplyError ReplyError::peer_error(const std::string& error) {
    // The text is the peer's: it goes to the row, the queue file and later starts.
    const std::string kept = cut_text(error);
    return {"Error: " + kept, "Error: " + kept};
}

// Blanks go first, then one optional sign, and what remains must be digits only: " +12 " gives 12
// and "-5" gives -5, while "+", "1 2" and an empty text give nothing.
std::optional<long long> parse_reply_length(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) negative = text[begin++] == '-';
    if (begin == end) return std::nullopt;
    long long value = 0;
    // The digits after the cap are still checked, so a long number with a letter at its end is no
    // number. The value stays below about 1.1e13, which makes the negation at the end safe too.
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Anything this large is refused anyway; stop before the value overflows.
        if (value < (1LL << 40)) value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

Json read_reply_header(net::TcpSocket& socket) {
    std::string prefix;
    for (;;) {
        char c = 0;
        // One byte at a time, because a larger read could take header bytes along with the prefix,
        // and there is no buffer to give them back from.
        if (socket.recv_some(&c, 1) == 0) throw ReplyError::no_response();
        if (c == ':') break;
        // Tested after the colon, so a prefix of exactly 64 characters may still be ended by one;
        // a 65th character is refused.
        if (prefix.size() == max_length_prefix) throw ReplyError::invalid_response();
        prefix.push_back(c);
    }
    if (!is_valid_utf8(prefix)) throw ReplyError::invalid_response();
    const auto length = parse_reply_length(prefix);
    // A length of 0 or less leaves an empty header, which never parses.
    if (!length || *length <= 0 || static_cast<std::uint64_t>(*length) > max_header_bytes)
        throw ReplyError::invalid_response();

    // The buffer grows with what arrives, never with what was announced.
    const auto wanted = static_cast<std::size_t>(*length);
    std::string header;
    char piece[header_piece];
    while (header.size() < wanted) {
        // The second bound keeps the last read from running into the body: for a header of 5000
        // bytes with 4096 read, at most 904 are asked for.
        const std::size_t n =
            socket.recv_some(piece, std::min(header_piece, wanted - header.size()));
        // The connection ended inside the header, which gets another text than an end before the
        // colon.
        if (n == 0) throw ReplyError::incomplete_response();
        header.append(piece, n);
    }

    Json value;
    try {
        value = wire::parse(header);
    } catch (const Json::exception&) {
        throw ReplyError::invalid_response();
    }
    if (!value.is_object()) throw ReplyError::invalid_response();
    // An empty or false `error` counts as no error and the header is returned as usual. An error
    // that is not a string is shown as its JSON text.
    if (auto it = value.find("error"); it != value.end() && !wire::is_empty_or_false(*it))
        throw ReplyError::peer_error(it->is_string() ? it->get<std::string>() : wire::dumps(*it));
    return value;
}

namespace {

// A header's count of bytes: 0 when missing; ReplyError when it is not a whole number.
std::uint64_t byte_count_of(const Json& header, const char* key) {
    auto it = header.find(key);
    if (it == header.end()) return 0;
    // Only an absent key reads as 0. A key that is there with null, -1 or 1.5 is refused.
    const auto count = whole_number(*it);
    if (!count || *count > max_size) throw ReplyError::invalid_response();
    return *count;
}

}  // namespace

std::optional<std::int64_t> signed_whole_number(const Json& value) {
    // The unsigned case has to come first: is_number_integer is also true for unsigned numbers,
    // and reading one above the signed maximum as int64 would turn it negative.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= max_size
                   ? std::optional(static_cast<std::int64_t>(value.get<std::uint64_t>()))
                   : std::nullopt;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> modified_ns_of(const Json& object) {
    auto it = object.find("modified_ns");
    return it == object.end() ? std::nullopt : signed_whole_number(*it);
}

std::uint64_t file_size_of(const Json& header) { return byte_count_of(header, "size"); }
std::uint64_t body_offset_of(const Json& header) { return byte_count_of(header, "offset"); }

FolderManifest folder_manifest_of(const Json& header) {
    FolderManifest manifest;
    auto files = header.find("files");
    // No `files` at all gives an empty manifest with a total of 0, not an error.
    if (files == header.end()) return manifest;
    if (!files->is_array()) throw ReplyError::invalid_response();
    manifest.files.reserve(files->size());
    for (const auto& entry : *files) {
        if (!entry.is_object()) throw ReplyError::invalid_response();
        auto rel = entry.find("relative_path");
        auto size = entry.find("size");
        if (rel == entry.end() || !rel->is_string() || size == entry.end())
            throw ReplyError::invalid_response();
        const auto bytes = whole_number(*size);
        // Compared by subtraction because the sum itself could overflow. With a total of max_size
        // - 10, an entry of 20 bytes is refused, as the total exceeds max_size - 20. The test
        // before it keeps the subtraction from going below zero.
        if (!bytes || *bytes > max_size || manifest.total_bytes > max_size - *bytes)
            throw ReplyError::invalid_response();
        manifest.total_bytes += *bytes;
        auto path = entry.find("path");
        manifest.files.push_back(
            {rel->get<std::string>(), *bytes,
             path != entry.end() && path->is_string() ? path->get<std::string>() : std::string(),
             modified_ns_of(entry)});
    }
    return manifest;
}

}  // namespace zandrel::downloads
