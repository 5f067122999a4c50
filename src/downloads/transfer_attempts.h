#pragma once
// A transfer's attempts, run until one ends it. An attempt cut short, or a peer that does not
// answer, sends the transfer looking for its moved peer when it can: found, it runs on at the
// new address, resuming what it has; not found, it is parked, giving up its thread and its
// slot until its back-off has passed or the peer joins. Failures end in the queue entry and
// the row.
//
// No lock of its own: the store, the rows, the slots, the parked transfers and the moved peers
// each take their own, one at a time.
#include <functional>

#include "downloads/download_records.h"
#include "downloads/moved_peers.h"
#include "downloads/parked_transfers.h"
#include "downloads/transfer_site.h"
#include "downloads/transfer_slots.h"

namespace zandrel::downloads {

// header_read turns true once the peer's header has arrived.
using TransferAttempt = std::function<Attempt(const TransferRequest&, bool& header_read)>;

struct AttemptSite {
    const TransferSite& site;
    MovedPeers& moved;
    TransferSlots& slots;
    ParkedTransfers& parked;
};

// error_log: the log line's start for a failure before the header.
void run_attempts(const AttemptSite& at, TransferRequest r, const char* error_log,
                  const TransferAttempt& attempt);

}  // namespace zandrel::downloads
