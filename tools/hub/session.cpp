#include "session.h"

#include "address_group.h"
#include "base/app_log.h"

namespace zandrel::hub {
namespace {

// What one member may have waiting; a member past it is not reading.
constexpr std::size_t max_queued_bytes = 4u * 1024u * 1024u;
// Bytes that a sender writes itself instead of waking the writer.
constexpr std::size_t max_inline_write = 16u * 1024u;
// Buffers handed to one gathering write.
constexpr std::size_t max_gather = 64;

std::atomic<unsigned long long> dropped_for_queue{0};

// "unknown" (a connection already gone) stays a group of its own.
std::string group_of(const std::string& ip) {
    std::error_code error;
    const auto address = asio::ip::make_address(ip, error);
    return error ? ip : address_group(address);
}

}  // namespace

Session::Session(Stream stream, Strand strand, unsigned long long id)
    : stream_(std::move(stream)),
      strand_(std::move(strand)),
      source_ip_(stream_.remote_ip()),
      address_group_(group_of(source_ip_)),
      id_(id),
      wake_(strand_) {}

unsigned long long Session::queue_drops() { return dropped_for_queue; }

void Session::count_queue_drop() { ++dropped_for_queue; }

void Session::send(Chunk chunk) {
    // A short message goes out on this thread when the writer is idle; a long one (a user
    // list) is the writer's, so the state strand never copies it into the socket.
    const bool short_message = chunk.size <= max_inline_write;
    bool claimed;
    {
        std::lock_guard lock(queue_mutex_);
        claimed = enqueue(std::move(chunk), false);
    }
    if (!claimed) return;
    if (short_message)
        flush();
    else
        wake_writer();
}

void Session::send_last(Chunk chunk) { push(std::move(chunk), true); }

void Session::push(Chunk chunk, bool last) {
    bool wake;
    {
        std::lock_guard lock(queue_mutex_);
        wake = enqueue(std::move(chunk), last);
    }
    if (wake) wake_writer();
}

bool Session::queue_for_flush(Chunk chunk) {
    std::lock_guard lock(queue_mutex_);
    return enqueue(std::move(chunk), false);
}

bool Session::enqueue(Chunk chunk, bool last) {
    if (ending_ && !last) return false;
    if (last_queued_) return false;
    // One message larger than the cap (a long user list) still goes to a member that
    // has nothing waiting.
    if (!last && queued_bytes_ > 0 && queued_bytes_ + chunk.size > max_queued_bytes) {
        log::warning("Client {} is not reading; closing its connection", source_ip_);
        count_queue_drop();
        // The queue goes when the writer ends, which close() brings about at once: a write
        // in flight still reads from the queue's buffers and then forgets what it wrote.
        close();
        return false;
    }
    queued_bytes_ += chunk.size;
    queue_.push_back(std::move(chunk));
    if (last) {
        last_queued_ = true;
        ending_ = true;
    }
    if (!writer_idle_ || wake_posted_) return false;
    wake_posted_ = true;
    return true;
}

void Session::flush() {
    {
        std::lock_guard lock(queue_mutex_);
        // The writer is parked and stays so until woken: no other write runs on the socket.
        if (writer_idle_ && !closed_ && !ending_ && !stream_.tls()) {
            std::vector<asio::const_buffer> buffers;
            while (!queue_.empty()) {
                gather(buffers);
                const std::size_t n = stream_.write_now(buffers);
                if (n == 0) break;
                consume(n);
            }
            if (queue_.empty()) {
                wake_posted_ = false;
                return;
            }
        }
    }
    wake_writer();
}

void Session::gather(std::vector<asio::const_buffer>& buffers) const {
    buffers.clear();
    for (const auto& c : queue_) {
        if (buffers.size() == max_gather) break;
        buffers.emplace_back(c.bytes->data() + c.offset, c.size);
    }
}

void Session::consume(std::size_t n) {
    queued_bytes_ -= n;
    while (n > 0) {
        Chunk& front = queue_.front();
        const std::size_t used = std::min(n, front.size);
        front.offset += used;
        front.size -= used;
        n -= used;
        if (front.size == 0) queue_.pop_front();
    }
}

void Session::wake_writer() {
    asio::post(strand_, [self = shared_from_this()] { self->wake_.cancel(); });
}

void Session::finish() {
    {
        std::lock_guard lock(queue_mutex_);
        if (last_queued_) return;
    }
    close();
}

void Session::close() {
    ending_ = true;
    asio::post(strand_, [self = shared_from_this()] { self->close_on_strand(); });
}

void Session::close_on_strand() {
    {
        std::lock_guard lock(queue_mutex_);
        closed_ = true;
    }
    stream_.close();
    wake_.cancel();
}

std::optional<Session::clock::time_point> Session::stalled_since() const {
    const auto since = write_waiting_since_.load();
    if (since == 0) return std::nullopt;
    return clock::time_point(clock::duration(since));
}

asio::awaitable<void> Session::write_loop(std::shared_ptr<Session> self) {
    co_await self->write_queued();
}

asio::awaitable<void> Session::write_queued() {
    std::vector<asio::const_buffer> buffers;
    for (;;) {
        {
            std::unique_lock lock(queue_mutex_);
            if (queue_.empty()) {
                if (last_queued_) break;
                writer_idle_ = true;
                wake_posted_ = false;
                lock.unlock();
                if (ending_ && !last_queued_) break;
                wake_.expires_at(asio::steady_timer::time_point::max());
                std::error_code ignored;
                co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
                lock.lock();
                writer_idle_ = false;
                if (ending_ && !last_queued_) break;
                continue;
            }
            gather(buffers);
        }
        write_waiting_since_ = clock::now().time_since_epoch().count();
        const IoResult r = co_await stream_.write_some(buffers);
        write_waiting_since_ = 0;
        if (r.error) {
            if (!ending_) log::info("Write to {} failed: {}", source_ip_, r.error.message());
            break;
        }
        std::lock_guard lock(queue_mutex_);
        consume(r.bytes);
    }
    {
        std::lock_guard lock(queue_mutex_);
        queue_.clear();
        queued_bytes_ = 0;
        writer_idle_ = false;
    }
    ending_ = true;
    close_on_strand();
}

}  // namespace zandrel::hub
