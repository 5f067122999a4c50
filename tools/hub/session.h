#pragma once
// One connection to the hub. Its socket, read loop and write queue live on the session's own
// strand; what the hub knows about the member (registration, nickname) is owned by the hub's
// state strand. A member that stops reading only fills its own bounded queue. While the
// writer is idle, other threads may write queued bytes themselves without waiting (plain TCP
// only), under the queue's lock, which also keeps them off a descriptor already closed.
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "member_limits.h"
#include "stream.h"

namespace zandrel::hub {

using Bytes = std::shared_ptr<const std::string>;

// A slice of a shared buffer: one serialized message or burst goes to many members at once.
struct Chunk {
    Bytes bytes;
    std::size_t offset = 0;
    std::size_t size = 0;
};

inline Chunk whole(Bytes bytes) {
    const std::size_t n = bytes->size();
    return Chunk{std::move(bytes), 0, n};
}

class Session : public std::enable_shared_from_this<Session> {
  public:
    using clock = std::chrono::steady_clock;

    using Strand = asio::strand<asio::any_io_executor>;

    Session(Stream stream, Strand strand, unsigned long long id);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& source_ip() const { return source_ip_; }
    // What the per-address cap counts: the IPv4 address, or the IPv6 address's /64.
    const std::string& address_group() const { return address_group_; }
    unsigned long long id() const { return id_; }
    Stream& stream() { return stream_; }
    const Strand& strand() const { return strand_; }

    // Queues bytes for the writer; closes the session when too much is waiting. Any thread.
    void send(Chunk chunk);
    // Queues bytes like send, but leaves them to a later flush: one message to many members
    // is then written from several threads, without a hand-over per member. True when this
    // call took the duty to flush; false when the writer is busy and will take the bytes on.
    bool queue_for_flush(Chunk chunk);
    // Writes what is queued now, on the calling thread, as far as the socket takes it without
    // waiting; the writer takes the rest. Only after queue_for_flush returned true.
    void flush();
    // Queues the last bytes of this connection, beyond the queue's cap, and closes once
    // they are written.
    void send_last(Chunk chunk);
    // Ends the connection now. Any thread.
    void close();
    // Ends the connection once the last bytes queued by send_last are written, else now.
    void finish();
    bool ending() const { return ending_; }
    // Ending, or closed by the member although its read loop has not seen it yet. Any thread.
    bool gone() const { return ending_ || stream_.peer_hung_up(); }
    // Members dropped because they were not reading, since the start.
    static unsigned long long queue_drops();
    static void count_queue_drop();

    // The write loop; runs on the strand until the connection ends, keeping it alive.
    static asio::awaitable<void> write_loop(std::shared_ptr<Session> self);

    // For the hub's once-a-second sweep (any thread).
    clock::time_point accepted_at() const { return accepted_at_; }
    clock::time_point last_heard() const { return clock::time_point(clock::duration(last_heard_)); }
    void heard() { last_heard_ = clock::now().time_since_epoch().count(); }
    // Since when the writer has waited on a write that took no byte; nothing while idle.
    std::optional<clock::time_point> stalled_since() const;

    // Owned by the hub's state strand.
    bool registered = false;
    bool searching = false;
    std::string peer_id;
    std::string nickname;
    std::string session_token;  // the secret that lets a reconnecting member replace this one
    int port = 0;
    std::string external_ip;
    std::string external_ip6;         // a global IPv6 address the member announced, or ""
    bool wants_reachability = false;  // its registration asked to hear the port check's result
    std::vector<std::string> folders;
    MemberLimits limits;  // a member's: kept when a new connection takes its session over

  private:
    void push(Chunk chunk, bool last);
    // Under the queue's lock; true when the caller must wake the idle writer.
    bool enqueue(Chunk chunk, bool last);
    // Under the queue's lock: the first buffers waiting, for one gathering write.
    void gather(std::vector<asio::const_buffer>& buffers) const;
    // Under the queue's lock: forgets the bytes written.
    void consume(std::size_t n);
    void wake_writer();
    void close_on_strand();
    asio::awaitable<void> write_queued();

    Stream stream_;
    Strand strand_;
    std::string source_ip_;
    std::string address_group_;
    unsigned long long id_;
    clock::time_point accepted_at_ = clock::now();
    std::atomic<clock::rep> last_heard_{clock::now().time_since_epoch().count()};
    std::atomic<clock::rep> write_waiting_since_{0};  // 0: not waiting on a write
    std::atomic<bool> ending_{false};

    mutable std::mutex queue_mutex_;
    std::deque<Chunk> queue_;
    std::size_t queued_bytes_ = 0;
    bool last_queued_ = false;
    bool writer_idle_ = false;
    bool wake_posted_ = false;  // someone took the duty to wake the idle writer (or flush)
    bool closed_ = false;       // the descriptor may already belong to another connection
    asio::steady_timer wake_;   // the idle writer waits on it; cancelled to wake it
};

}  // namespace zandrel::hub
