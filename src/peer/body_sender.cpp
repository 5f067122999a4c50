/*
 * Sends part of a file, or bytes in memory, to a peer piece by piece. Both loops size each piece
 * by the current limit, send it and pass its length to UploadPacer::after_piece, which reports
 * progress and sleeps when the transfer is ahead. A pacer may serve several calls in a row, as for
 * the files of a folder, and then holds them to one common average.
 */
#include "peer/body_sender.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <stdexcept>

namespace zandrel::peer {
namespace {

std::size_t read_piece(int fd, char* buffer, std::size_t len, off_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, len, offset);
        if (n >= 0) return static_cast<std::size_t>(n);
        // A signal that interrupts the read is no failure, so the same piece is read again; pread
        // takes the offset explicitly and leaves the descriptor's own position alone.
        if (errno != EINTR) net::throw_errno(errno);
    }
}

// Returns the bytes the kernel copied, 0 at the file's end, or nothing when this file or
// socket cannot be used with sendfile.
std::optional<std::size_t> sendfile_piece(net::TcpSocket& socket, int fd, std::size_t len,
                                          std::int64_t& offset) {
    try {
        return socket.send_file_piece(fd, offset, len);
    } catch (const net::NetError& e) {
        if (e.code() == EINVAL || e.code() == ENOSYS) return std::nullopt;
        throw;
    }
}

}  // namespace

void UploadPacer::after_piece(std::size_t bytes) {
    bytes_sent_ += bytes;
    // Reported before the limit is looked at, so that uploads without a limit show progress too.
    if (report_) report_->sent(bytes_sent_);
    const long long limit = this->limit();
    if (limit <= 0) return;
    using namespace std::chrono;
    // The time the bytes so far should have taken: at 100 KB/s, 204800 bytes are allowed 2 s, so
    // after 1.5 s the sender sleeps for 0.5 s.
    const duration<double> allowed(static_cast<double>(bytes_sent_) /
                                   (static_cast<double>(limit) * 1024.0));
    const auto elapsed = steady_clock::now() - start_;
    if (elapsed < allowed && stop_.sleep_for(allowed - elapsed))
        throw std::runtime_error("the file server is stopping");
}

void send_body(net::TcpSocket& socket, int fd, std::int64_t from, std::int64_t size,
               UploadPacer& pacer) {
    // Read/write pieces: 4096 bytes under a limit; 64 KiB where sendfile cannot be used.
    std::array<char, 64 * 1024> buffer;
    // Needs from <= size: a negative difference would become a huge unsigned count.
    const auto total = static_cast<std::uint64_t>(size - from);
    std::uint64_t sent = 0;
    std::int64_t offset = from;
    bool use_sendfile = true;
    while (sent < total) {
        const std::uint64_t remaining = total - sent;
        std::size_t n = 0;
        if (pacer.limit() <= 0 && use_sendfile) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining, unlimited_piece_bytes));
            const auto copied = sendfile_piece(socket, fd, piece, offset);
            if (!copied) {
                // The same piece is tried again through the buffer, and the rest of this call
                // stays with it.
                use_sendfile = false;
                continue;
            }
            n = *copied;
        } else {
            const std::size_t wanted = pacer.limit() > 0 ? limited_piece_bytes : buffer.size();
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, wanted));
            n = read_piece(fd, buffer.data(), piece, static_cast<off_t>(offset));
            if (n > 0) socket.send_all(buffer.data(), n);
            // Advanced by hand only here; on the sendfile way the offset goes by reference into
            // send_file_piece, which moves it.
            offset += static_cast<std::int64_t>(n);
        }
        if (n == 0)
            throw std::runtime_error(
                fmt::format("the file ended after {} of {} bytes", sent, total));
        sent += n;
        pacer.after_piece(n);
    }
}

void send_bytes(net::TcpSocket& socket, std::string_view bytes, UploadPacer& pacer) {
    while (!bytes.empty()) {
        const auto piece =
            std::min(bytes.size(), pacer.limit() > 0 ? limited_piece_bytes : unlimited_piece_bytes);
        socket.send_all(bytes.substr(0, piece));
        bytes.remove_prefix(piece);
        pacer.after_piece(piece);
    }
}

}  // namespace zandrel::peer
