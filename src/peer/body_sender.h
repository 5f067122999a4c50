#pragma once
// Streams file bodies onto a peer connection under the upload limit. The limit (KB/s, 0 = no
// limit) is read anew for every piece, so a change reaches transfers already running. With a
// limit, pieces are 4096 bytes and the sender sleeps after a piece whenever it is ahead of the
// allowed average since the start; without one, the kernel copies large pieces (sendfile).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/tcp_socket.h"
#include "peer/stop_signal.h"
#include "peer/upload_report.h"

namespace zandrel::peer {

inline constexpr std::size_t limited_piece_bytes = 4096;
// Measured on loopback: sendfile pieces of 1 MiB keep the copy in the kernel and match a
// plain 64 KiB read/write copy; smaller pieces cost system calls, larger ones gain nothing.
inline constexpr std::size_t unlimited_piece_bytes = 1u << 20;

class UploadPacer {
  public:
    UploadPacer(const std::atomic<long long>& limit_kb_per_s, StopSignal& stop)
        : limit_(limit_kb_per_s), stop_(stop), start_(std::chrono::steady_clock::now()) {}

    long long limit() const { return limit_.load(std::memory_order_relaxed); }
    // Counts a piece that went out and sleeps while the running total is ahead of the limit.
    // Throws when the server is stopping.
    void after_piece(std::size_t bytes);
    std::uint64_t bytes_sent() const { return bytes_sent_; }
    // Tells the report of every piece counted from now on.
    void report_to(UploadReport& report) { report_ = &report; }

  private:
    const std::atomic<long long>& limit_;
    StopSignal& stop_;
    std::chrono::steady_clock::time_point start_;
    std::uint64_t bytes_sent_ = 0;
    UploadReport* report_ = nullptr;
};

// Sends the bytes [from, size) of the open file `fd`. A file that ends sooner throws (the
// receiver must not be handed fewer bytes than announced without noticing); what lies beyond
// `size` is not sent.
void send_body(net::TcpSocket& socket, int fd, std::int64_t from, std::int64_t size,
               UploadPacer& pacer);
// Sends bytes held in memory, in the same pieces and at the same pace.
void send_bytes(net::TcpSocket& socket, std::string_view bytes, UploadPacer& pacer);

}  // namespace zandrel::peer
