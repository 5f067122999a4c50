#pragma once
// Transfers waiting for a peer that moved. A parked transfer holds neither a thread nor one of
// the "Concurrent downloads" slots: it is due again after its back-off, or at once when its
// peer's nickname joins. One thread, started at the first park, hands the due ones back.
//
// Locks: mutex_ guards parked_, joins_ and ending_; it is taken alone or after
// TransferSlots' lock. handing_back_ is held from the take of the due transfers through
// on_due, with mutex_ released before on_due runs; on_due may take TransferSlots' lock.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "downloads/download_id.h"
#include "downloads/download_records.h"

namespace zandrel::downloads {

// One transfer's search for its moved peer, kept across its attempts and its parkings.
struct MovedPeerSearch {
    bool searched = false;
    std::chrono::milliseconds wait{15'000};  // the back-off after the next search that fails
};

struct ParkedTransfer {
    TransferRequest request;
    std::string nickname;
    MovedPeerSearch search;
};

class ParkedTransfers {
  public:
    using Due = std::function<void(std::vector<ParkedTransfer>)>;
    // on_due runs on the parking thread, never under this object's lock.
    explicit ParkedTransfers(Due on_due);
    ~ParkedTransfers();
    ParkedTransfers(const ParkedTransfers&) = delete;
    ParkedTransfers& operator=(const ParkedTransfers&) = delete;

    // How often the nickname has joined; taken before a search, so that a join during the
    // search is not missed by the park that follows it.
    unsigned joins_of(const std::string& nickname) const;
    // Due after `wait`, or at once when the nickname has joined since joins_seen.
    void park(ParkedTransfer transfer, std::chrono::milliseconds wait, unsigned joins_seen);
    void joined(const std::string& nickname);
    // False when the download was not parked.
    bool remove(DownloadId id);
    bool contains(DownloadId id) const;
    // Forgets every parked transfer, and returns once no hand-back is under way.
    void clear();

  private:
    struct Entry {
        ParkedTransfer transfer;
        std::chrono::steady_clock::time_point due;
    };
    void run();
    std::vector<ParkedTransfer> take_due(std::chrono::steady_clock::time_point now);

    Due on_due_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<DownloadId, Entry> parked_;
    std::map<std::string, unsigned> joins_;
    bool ending_ = false;
    std::mutex handing_back_;  // held while on_due runs
    std::thread thread_;
};

}  // namespace zandrel::downloads
