#include "downloads/file_fetch.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "downloads/peer_reply.h"
#include "wire/message.h"

namespace zandrel::downloads {
namespace {

// The file this download holds at its place, opened beneath the chosen folder: nothing (an
// empty descriptor) when there is none or a link is in the way.
Descriptor held_file(const FileFetch& f) {
    const auto folder = ChosenFolder::existing(f.folder);
    return folder ? folder->open_existing_file(f.place) : Descriptor();
}

std::uint64_t local_length(const FileFetch& f) {
    const Descriptor file = held_file(f);
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Our bytes [from, from + length), or fewer when the file is shorter now.
std::string local_bytes(const FileFetch& f, std::uint64_t from, std::size_t length) {
    const Descriptor file = held_file(f);
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (file && got < length) {
        const ssize_t n =
            ::pread(file.get(), bytes.data() + got, length - got, static_cast<off_t>(from + got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// Where to ask the peer to start: a little before the end of what we hold. 0 (from the start,
// without `offset`) when the file is new to this download, too short to be worth it, or
// longer than the peer's file was.
std::uint64_t resume_offset(const FileFetch& f, std::uint64_t have) {
    if (!f.resume_size || have <= resume_overlap_bytes || have > *f.resume_size) return 0;
    return have - resume_overlap_bytes;
}

// The peer tells another modification time than when the partial file began.
bool is_other_version(const std::optional<std::int64_t>& began,
                      const std::optional<std::int64_t>& now) {
    return began && now && *began != *now;
}

enum class Overlap { same, differs, cut_short };

// Reads the peer's bytes [from, to) and compares them with ours.
Overlap compare_overlap(net::TcpSocket& socket, const FileFetch& f, std::uint64_t from,
                        std::uint64_t to) {
    const auto length = static_cast<std::size_t>(to - from);
    std::string remote(length, '\0');
    for (std::size_t got = 0; got < length;) {
        const std::size_t n = socket.recv_some(remote.data() + got, length - got);
        if (n == 0) return Overlap::cut_short;
        got += n;
    }
    return local_bytes(f, from, length) == remote ? Overlap::same : Overlap::differs;
}

}  // namespace

net::TcpSocket connect_to_peer(const PeerAddresses& peer, std::chrono::milliseconds head_start,
                               double timeout_s) {
    try {
        if (!peer.has_ipv6()) return net::TcpSocket::connect(peer.host, peer.port, timeout_s);
        return net::TcpSocket::connect_first_of({peer.host6, peer.port6}, {peer.host, peer.port},
                                                head_start, timeout_s);
    } catch (const net::BothConnectsFailed& e) {
        throw PeerUnreachable(
            fmt::format("IPv6: {}; IPv4: {}", e.first().what(), e.second().what()));
    } catch (const net::NetError& e) {
        throw PeerUnreachable(e.what());
    }
}

std::uint64_t receive_body(net::TcpSocket& socket, std::uint64_t size, std::vector<char>& buffer,
                           LocalFile* out, const std::function<void(std::uint64_t)>& on_piece) {
    std::uint64_t received = 0;
    while (received < size) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - received));
        const std::size_t n = socket.recv_some(buffer.data(), want);
        if (n == 0) break;
        if (out) out->write(buffer.data(), n);
        received += n;
        if (on_piece) on_piece(received);
    }
    return received;
}

FetchResult fetch_file(const FileFetch& f, TransferSockets& sockets, const FetchEvents& events) {
    std::vector<char> buffer(piece_size);
    bool may_resume = true;
    for (;;) {
        const std::uint64_t have = local_length(f);
        const std::uint64_t offset = may_resume ? resume_offset(f, have) : 0;
        net::TcpSocket socket = f.connect();
        TransferSockets::Watch watch(sockets, socket, f.id);
        // `offset` also from byte 0: a peer that honours it then tells the file's modification
        // time, which the next resume compares.
        const wire::Json request = wire::Json::object(
            {{"command", "download"}, {"file_path", f.remote_path}, {"offset", offset}});
        socket.send_all(wire::dumps(request));
        if (events.request_sent) events.request_sent();
        const wire::Json header = read_reply_header(socket);
        const std::uint64_t size = file_size_of(header);
        const std::uint64_t answered = body_offset_of(header);
        const std::optional<std::int64_t> modified = modified_ns_of(header);

        if (offset > 0 && answered == offset) {
            // A changed file, a longer local one or different overlapping bytes: from byte 0,
            // on a new connection. An edit in place keeps the size and may lie before the
            // overlap, so the modification time tells it.
            if (size != *f.resume_size || have > size ||
                is_other_version(f.resume_modified_ns, modified)) {
                may_resume = false;
                continue;
            }
            const Overlap overlap = compare_overlap(socket, f, offset, have);
            if (overlap == Overlap::differs) {
                may_resume = false;
                continue;
            }
            if (overlap == Overlap::cut_short) return {size, offset};
            if (events.began) events.began(size);
            const ChosenFolder folder(f.folder);
            LocalFile out(folder, f.place, have);
            const auto got = receive_body(socket, size - have, buffer, &out, [&](std::uint64_t n) {
                if (events.progress) events.progress(have + n, size);
            });
            out.close();
            return {size, have + got};
        }
        // An offset we did not ask for would shift every byte.
        if (answered != 0) throw ReplyError::invalid_response();
        if (events.began) events.began(size);
        const ChosenFolder folder(f.folder);
        LocalFile out(folder, f.place);
        // Recorded only once the old bytes are gone, so a record never speaks for them.
        if (events.writing_from_start) events.writing_from_start(size, modified);
        const auto got = receive_body(socket, size, buffer, &out, [&](std::uint64_t n) {
            if (events.progress) events.progress(n, size);
        });
        out.close();
        return {size, got};
    }
}

}  // namespace zandrel::downloads
