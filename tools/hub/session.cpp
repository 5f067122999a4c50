#include "session.h"

#include "core/app_log.h"

namespace zandrel::hub {
namespace {

constexpr std::size_t max_queued_bytes = 16u * 1024u * 1024u;
constexpr double write_timeout_s = 10.0;

}  // namespace

Session::Session(net::TcpSocket socket, std::string source_ip, unsigned long long id)
    : socket_(std::move(socket)), source_ip_(std::move(source_ip)), id_(id) {
    writer_ = std::thread([this] { write_loop(); });
}

Session::~Session() {
    close();
    if (writer_.joinable()) writer_.join();
}

void Session::send(std::string bytes) {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    if (queued_bytes_ + bytes.size() > max_queued_bytes) {
        log::warning("Client {} is not reading; closing its connection", source_ip_);
        closing_ = true;
        socket_.shutdown_both();
        wake_.notify_all();
        return;
    }
    queued_bytes_ += bytes.size();
    queue_.push_back(std::move(bytes));
    wake_.notify_all();
}

void Session::close() {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
    socket_.shutdown_both();
    wake_.notify_all();
}

bool Session::closed() const {
    std::lock_guard lock(mutex_);
    return closing_;
}

void Session::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        wake_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
}

void Session::write_loop() {
    for (;;) {
        std::string bytes;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return closing_ || finishing_ || !queue_.empty(); });
            if (closing_ || queue_.empty()) return;
            bytes = std::move(queue_.front());
            queue_.pop_front();
            queued_bytes_ -= bytes.size();
        }
        try {
            socket_.send_all_within(bytes, write_timeout_s);
        } catch (const std::exception& e) {
            log::info("Write to {} failed: {}", source_ip_, e.what());
            close();
            return;
        }
    }
}

}  // namespace zandrel::hub
