#pragma once
// The "Concurrent downloads" slots: which downloads hold one, which wait in line for one
// (their rows "Queued"), and which wait for a moved peer holding none (parked). A pause or a
// cancel of a download that holds a slot is asked here and carried out by its transfer's
// thread once the transfer has ended; a download without a slot is taken out of line at once.
//
// Lock: mutex_ guards running_, waiting_, stops_, resumed_ and stopping_. They change
// together: a start and the end that frees a slot at that moment see one state, and so do a
// stop and the end or the park of the transfer it stops. While it is held these are taken,
// each briefly and never the other way round: the SessionRows lock (on_queued), the
// ParkedTransfers lock (park, remove, contains) and the TransferSockets lock (stop, stopped,
// resume_all). ParkedTransfers hands due transfers back (hand_back) under its hand-back lock
// alone, which is thus taken before this one.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "downloads/download_id.h"
#include "downloads/download_records.h"
#include "downloads/parked_transfers.h"
#include "downloads/transfer_sockets.h"

namespace zandrel::downloads {

enum class StopReason { pause, cancel };

class TransferSlots {
  public:
    // cap: "Concurrent downloads", read at each decision; fewer than one counts as one.
    TransferSlots(std::function<int()> cap, TransferSockets& sockets, ParkedTransfers& parked);

    // True when the request takes a free slot; otherwise it waits in line, oldest first, and
    // on_queued runs before a freed slot can start it.
    bool take_or_wait(const TransferRequest& request, const std::function<void()>& on_queued);
    struct Freed {
        std::optional<StopReason> stop;       // asked while the transfer ran
        std::optional<TransferRequest> next;  // the waiting transfer that takes the slot
    };
    // The download's transfer has ended: its slot goes to the oldest waiting one.
    Freed release(DownloadId id);
    // The oldest waiting transfer, when a slot is free for it.
    std::optional<TransferRequest> take_free();
    // Parked transfers due again: those that find a free slot are returned to be started, the
    // others wait in line. Each takes up its search where it left it.
    std::vector<TransferRequest> hand_back(std::vector<ParkedTransfer> due);
    // The search a handed-back transfer resumes, else a fresh one.
    MovedPeerSearch take_resumed_search(DownloadId id, std::chrono::milliseconds first_wait);
    // Parks a running transfer whose peer was not found, unless it was paused, cancelled or
    // stopped meanwhile, or every transfer is stopping.
    void park(ParkedTransfer transfer, std::chrono::milliseconds wait, unsigned joins_seen);

    // Holds a slot, waits in line or is parked.
    bool holds(DownloadId id) const;
    std::size_t running() const;
    // True when the download holds a slot: its connections are shut down and its thread
    // carries out the stop. Otherwise it is taken out of line and of parking, and the caller
    // carries it out.
    bool ask_stop(DownloadId id, StopReason reason);
    // Shuts the download's connections down and unparks it, without a stop to carry out.
    void stop_quietly(DownloadId id);

    // Every transfer is stopping: nobody is started and the line is emptied until end_stop_all.
    void begin_stop_all();
    void end_stop_all();

  private:
    std::size_t cap() const;

    std::function<int()> cap_;
    TransferSockets& sockets_;
    ParkedTransfers& parked_;
    mutable std::mutex mutex_;
    std::set<DownloadId> running_;
    std::deque<TransferRequest> waiting_;  // beyond the cap, oldest first
    std::map<DownloadId, StopReason> stops_;
    std::map<DownloadId, MovedPeerSearch> resumed_;
    bool stopping_ = false;
};

}  // namespace zandrel::downloads
