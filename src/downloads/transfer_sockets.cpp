/*
 * Keeps a list of open connections and of waits without one, so that a stop from another thread
 * can reach them. Registering and stopping share one mutex: a stop either finds the entry in the
 * list or has left a mark that the new entry sees at once.
 */
#include "downloads/transfer_sockets.h"

#include <algorithm>

namespace zandrel::downloads {

TransferSockets::Watch::Watch(TransferSockets& sockets, net::TcpSocket& socket, DownloadId id)
    : sockets_(sockets), socket_(socket) {
    std::lock_guard lock(sockets_.mutex_);
    sockets_.entries_.push_back({&socket_, id});
    // A connection registered after the stop is shut down here, so its transfer does not block on
    // it.
    if (sockets_.stopping_all_ || sockets_.stopped_.contains(id)) socket_.shutdown_both();
}

TransferSockets::Watch::~Watch() {
    std::lock_guard lock(sockets_.mutex_);
    // Waits for a stop in progress, so the socket must outlive its Watch.
    std::erase_if(sockets_.entries_, [&](const Entry& e) { return e.socket == &socket_; });
}

TransferSockets::Wait::Wait(TransferSockets& sockets, DownloadId id, std::function<void()> wake)
    : sockets_(sockets) {
    std::lock_guard lock(sockets_.mutex_);
    sockets_.waits_.push_back({this, id, wake});
    // The wake can thus run inside this constructor, and again on a later stop, so it must bear
    // repeated calls.
    if (sockets_.stopping_all_ || sockets_.stopped_.contains(id)) wake();
}

TransferSockets::Wait::~Wait() {
    std::lock_guard lock(sockets_.mutex_);
    std::erase_if(sockets_.waits_, [&](const Waiting& w) { return w.wait == this; });
}

void TransferSockets::stop_all() {
    std::lock_guard lock(mutex_);
    stopping_all_ = true;
    for (auto& e : entries_) e.socket->shutdown_both();
    for (auto& w : waits_) w.wake();
}

void TransferSockets::resume_all() {
    std::lock_guard lock(mutex_);
    // Ids in stopped_ stay stopped until clear_stop().
    stopping_all_ = false;
}

void TransferSockets::stop(DownloadId id) {
    std::lock_guard lock(mutex_);
    stopped_.insert(id);
    for (auto& e : entries_)
        if (e.id == id) e.socket->shutdown_both();
    for (auto& w : waits_)
        if (w.id == id) w.wake();
}

void TransferSockets::clear_stop(DownloadId id) {
    std::lock_guard lock(mutex_);
    stopped_.erase(id);
}

bool TransferSockets::stopping_all() const {
    std::lock_guard lock(mutex_);
    return stopping_all_;
}

bool TransferSockets::stopped(DownloadId id) const {
    std::lock_guard lock(mutex_);
    return stopping_all_ || stopped_.contains(id);
}

}  // namespace zandrel::downloads
