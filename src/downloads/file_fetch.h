#pragma once
// One file's bytes from a peer into a local file: from byte 0, or resumed at a byte offset
// from the partial file of an earlier attempt, never keeping bytes that disagree with the
// peer's (docs/protocol.md tells the exchange).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "downloads/chosen_folder.h"
#include "downloads/download_id.h"
#include "downloads/local_file.h"
#include "downloads/peer_addresses.h"
#include "downloads/transfer_sockets.h"
#include "net/tcp_socket.h"

namespace zandrel::downloads {

// A resumed transfer asks for this much before the end of what it holds and compares it.
inline constexpr std::uint64_t resume_overlap_bytes = 64 * 1024;
// Bytes a transfer reads at once; the protocol does not see it.
inline constexpr std::size_t piece_size = 256 * 1024;
inline constexpr double connect_timeout_s = 60.0;
// How long the IPv6 attempt has to itself before the other starts beside it: long enough for
// a working IPv6 path to win, short enough that a broken one costs little.
inline constexpr std::chrono::milliseconds ipv6_head_start{250};

// The peer did not take the connection at the addresses the download has for it.
class PeerUnreachable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// Connects with the transfer's time-out. A peer with an IPv6 address is dialled there first
// and at its other address once head_start has passed (or the IPv6 attempt has failed); the
// first connection made is taken. Throws PeerUnreachable with the system's text, or with
// both as "IPv6: {e}; IPv4: {e}" when both attempts failed.
net::TcpSocket connect_to_peer(const PeerAddresses& peer,
                               std::chrono::milliseconds head_start = ipv6_head_start,
                               double timeout_s = connect_timeout_s);

struct FileFetch {
    std::string remote_path;
    // Where the file goes: the folder chosen for it and its place beneath.
    std::filesystem::path folder;
    LocalPlace place;
    // The size the peer announced when this download began from byte 0. A partial local file
    // is resumed only while the peer still announces it; nothing: always from byte 0.
    std::optional<std::uint64_t> resume_size;
    // The modification time the peer told when this download began from byte 0. While it
    // tells another, the partial file holds another version of the file and starts again;
    // nothing (a peer that does not tell, an entry from before): the overlap alone decides.
    std::optional<std::int64_t> resume_modified_ns;
    DownloadId id;  // whose connection stop() shuts down
    // Opens a connection to the peer, once for each request the fetch sends.
    std::function<net::TcpSocket()> connect;
};

struct FetchEvents {
    std::function<void()> request_sent;
    // The header is read: the file's size.
    std::function<void(std::uint64_t size)> began;
    // The local file was emptied for a body from byte 0: the file's size and modification
    // time as the peer announced them (nothing when it does not tell), for the next resume.
    std::function<void(std::uint64_t size, std::optional<std::int64_t> modified_ns)>
        writing_from_start;
    // After every piece: bytes of the file on disk, resumed ones included.
    std::function<void(std::uint64_t have, std::uint64_t size)> progress;
};

struct FetchResult {
    std::uint64_t size = 0;  // the header's size
    std::uint64_t have = 0;  // bytes of the file on disk and in agreement with the peer
    bool complete() const { return have == size; }
};

// Throws ReplyError for an unusable reply, net::NetError for a failing connection,
// LinkInTheWay when a link lies on the way to the local file, and std::runtime_error when the
// local file cannot be written.
FetchResult fetch_file(const FileFetch& fetch, TransferSockets& sockets, const FetchEvents& events);

// Receives `size` bytes in pieces, never beyond them, into out (or nowhere); returns how many
// arrived before the stream ended. on_piece sees the running total after each piece.
std::uint64_t receive_body(net::TcpSocket& socket, std::uint64_t size, std::vector<char>& buffer,
                           LocalFile* out, const std::function<void(std::uint64_t)>& on_piece);

}  // namespace zandrel::downloads
