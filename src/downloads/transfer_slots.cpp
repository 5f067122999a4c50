/*
 * Moves downloads between the running set, the line and the parked transfers under one mutex. A
 * request takes a slot or joins the line, release() passes a freed slot on, and park() and
 * hand_back() carry a transfer into its wait for a peer and back. Stopping a running transfer only
 * records the reason and shuts its connections down; release() later hands that reason over.
 */
#include "downloads/transfer_slots.h"

#include <algorithm>

namespace zandrel::downloads {

TransferSlots::TransferSlots(std::function<int()> cap, TransferSockets& sockets,
                             ParkedTransfers& parked)
    : cap_(std::move(cap)), sockets_(sockets), parked_(parked) {}

// Clamped before the cast, since a negative setting would turn into a huge size_t: 0 and -1 both
// give 1.
std::size_t TransferSlots::cap() const { return static_cast<std::size_t>(std::max(1, cap_())); }

bool TransferSlots::take_or_wait(const TransferRequest& request,
                                 const std::function<void()>& on_queued) {
    std::lock_guard lock(mutex_);
    if (running_.size() < cap()) {
        running_.insert(request.id);
        return true;
    }
    // Its queue entry keeps "pending": a restart resumes it too.
    waiting_.push_back(request);
    // Runs under mutex_, which is not recursive, so the callback must not call back into this
    // class.
    on_queued();
    return false;
}

TransferSlots::Freed TransferSlots::release(DownloadId id) {
    Freed freed;
    std::lock_guard lock(mutex_);
    if (auto it = stops_.find(id); it != stops_.end()) {
        freed.stop = it->second;
        stops_.erase(it);
    }
    running_.erase(id);
    if (!stopping_ && !waiting_.empty()) {
        freed.next = waiting_.front();
        waiting_.pop_front();
        // The slot is taken again before the lock is let go, so no take_or_wait() can slip in
        // ahead of the line.
        running_.insert(freed.next->id);
    }
    return freed;
}

std::optional<TransferRequest> TransferSlots::take_free() {
    std::lock_guard lock(mutex_);
    if (stopping_ || waiting_.empty() || running_.size() >= cap()) return std::nullopt;
    TransferRequest next = waiting_.front();
    waiting_.pop_front();
    running_.insert(next.id);
    return next;
}

std::vector<TransferRequest> TransferSlots::hand_back(std::vector<ParkedTransfer> due) {
    std::vector<TransferRequest> start;
    std::lock_guard lock(mutex_);
    if (stopping_) return start;
    const std::size_t limit = cap();
    for (auto& parked : due) {
        // Stored before the transfer can start, because run_attempts() asks for it first. With a
        // limit of 3, two running and two due, the first starts and the second waits, both with
        // their search kept.
        resumed_[parked.request.id] = parked.search;
        if (running_.size() < limit) {
            running_.insert(parked.request.id);
            start.push_back(std::move(parked.request));
        } else {
            // The row keeps "Waiting for {nickname}..." until a slot frees.
            waiting_.push_back(std::move(parked.request));
        }
    }
    return start;
}

MovedPeerSearch TransferSlots::take_resumed_search(DownloadId id,
                                                   std::chrono::milliseconds first_wait) {
    std::lock_guard lock(mutex_);
    const auto it = resumed_.find(id);
    // False makes run_attempts() connect before it looks for the peer.
    if (it == resumed_.end()) return {false, first_wait};
    const MovedPeerSearch search = it->second;
    resumed_.erase(it);
    return search;
}

void TransferSlots::park(ParkedTransfer transfer, std::chrono::milliseconds wait,
                         unsigned joins_seen) {
    std::lock_guard lock(mutex_);
    const DownloadId id = transfer.request.id;
    // Checked under the lock ask_stop() takes, so a stop asked before this point keeps the
    // transfer from being parked.
    if (stopping_ || stops_.contains(id) || sockets_.stopped(id)) return;
    parked_.park(std::move(transfer), wait, joins_seen);
}

bool TransferSlots::holds(DownloadId id) const {
    std::lock_guard lock(mutex_);
    return running_.contains(id) ||
           std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const TransferRequest& w) { return w.id == id; }) ||
           parked_.contains(id);
}

std::size_t TransferSlots::running() const {
    std::lock_guard lock(mutex_);
    return running_.size();
}

bool TransferSlots::ask_stop(DownloadId id, StopReason reason) {
    std::lock_guard lock(mutex_);
    if (running_.contains(id)) {
        stops_[id] = reason;
        sockets_.stop(id);
        return true;
    }
    std::erase_if(waiting_, [&](const TransferRequest& w) { return w.id == id; });
    // A transfer handed back into the line also left its search here; a later start must not pick
    // it up.
    resumed_.erase(id);
    parked_.remove(id);
    return false;
}

void TransferSlots::stop_quietly(DownloadId id) {
    std::lock_guard lock(mutex_);
    sockets_.stop(id);
    parked_.remove(id);
}

void TransferSlots::begin_stop_all() {
    std::lock_guard lock(mutex_);
    // running_ is left alone: its ids go as release() is called for them.
    stopping_ = true;
    waiting_.clear();
    resumed_.clear();
}

void TransferSlots::end_stop_all() {
    std::lock_guard lock(mutex_);
    stopping_ = false;
    sockets_.resume_all();
}

}  // namespace zandrel::downloads
