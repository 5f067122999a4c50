/*
 * Holds transfers until their due time and hands them to on_due_ from a single thread. park(),
 * joined() and the destructor change the state under mutex_ and then notify, which makes run()
 * look at everything afresh. handing_back_ is held during the callback, so on_due_ may call park()
 * but not clear(), which would wait for itself.
 */
#include "downloads/parked_transfers.h"

#include <algorithm>

namespace zandrel::downloads {

ParkedTransfers::ParkedTransfers(Due on_due) : on_due_(std::move(on_due)) {}

// Transfers still parked are dropped without a hand-back; one already under way is waited for by
// the join.
ParkedTransfers::~ParkedTransfers() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

unsigned ParkedTransfers::joins_of(const std::string& nickname) const {
    std::lock_guard lock(mutex_);
    const auto it = joins_.find(nickname);
    return it == joins_.end() ? 0 : it->second;
}

void ParkedTransfers::park(ParkedTransfer transfer, std::chrono::milliseconds wait,
                           unsigned joins_seen) {
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // If joins_of() gave 2 before the search and a join made it 3 meanwhile, the transfer is
        // due now instead of after `wait`.
        const bool joined_meanwhile = joins_[transfer.nickname] != joins_seen;
        // Read before the transfer is moved from; parking the same id again replaces its entry.
        const DownloadId id = transfer.request.id;
        parked_[id] = {std::move(transfer), joined_meanwhile ? now : now + wait};
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

void ParkedTransfers::joined(const std::string& nickname) {
    {
        std::lock_guard lock(mutex_);
        // Counted even with nothing parked, since a search for this nickname may be running and
        // its park() compares the count.
        ++joins_[nickname];
        const auto now = std::chrono::steady_clock::now();
        for (auto& [id, entry] : parked_)
            if (entry.transfer.nickname == nickname) entry.due = now;
    }
    changed_.notify_all();
}

bool ParkedTransfers::remove(DownloadId id) {
    std::lock_guard lock(mutex_);
    return parked_.erase(id) > 0;
}

bool ParkedTransfers::contains(DownloadId id) const {
    std::lock_guard lock(mutex_);
    return parked_.contains(id);
}

void ParkedTransfers::clear() {
    {
        std::lock_guard lock(mutex_);
        parked_.clear();
    }
    std::lock_guard wait_for_hand_back(handing_back_);
}

// The caller holds mutex_. What is taken leaves parked_ at once, so remove() returns false for it
// from then on.
std::vector<ParkedTransfer> ParkedTransfers::take_due(std::chrono::steady_clock::time_point now) {
    std::vector<ParkedTransfer> due;
    for (auto it = parked_.begin(); it != parked_.end();) {
        if (it->second.due > now) {
            ++it;
            continue;
        }
        due.push_back(std::move(it->second.transfer));
        it = parked_.erase(it);
    }
    return due;
}

void ParkedTransfers::run() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        const auto now = std::chrono::steady_clock::now();
        // Taken under handing_back_, so that clear() cannot return between the take and the
        // hand-back.
        std::unique_lock handing(handing_back_);
        auto due = take_due(now);
        if (!due.empty()) {
            lock.unlock();
            on_due_(std::move(due));
            handing.unlock();
            lock.lock();
            continue;
        }
        handing.unlock();
        if (parked_.empty()) {
            // No condition is needed on either wait: a spurious wake-up only runs the loop again.
            changed_.wait(lock);
            continue;
        }
        const auto next = std::min_element(parked_.begin(), parked_.end(), [](auto& a, auto& b) {
                              return a.second.due < b.second.due;
                          })->second.due;
        changed_.wait_until(lock, next);
    }
}

}  // namespace zandrel::downloads
