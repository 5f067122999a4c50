// The "Concurrent downloads" slots under threads that start, end and stop transfers at the same
// moment: a start as the last slot frees is neither lost in line nor run beside another, and a
// stop asked just as a transfer ends is carried out by exactly one side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "downloads/transfer_slots.h"

namespace zandrel::downloads {
namespace {

TransferRequest request(std::uint64_t n) {
    TransferRequest r;
    r.id = DownloadId{n};
    return r;
}

class DownloadSlots : public ::testing::Test {
  protected:
    std::atomic<int> cap{3};
    TransferSockets sockets;
    ParkedTransfers parked{[](std::vector<ParkedTransfer>) {}};
    TransferSlots slots{[this] { return cap.load(); }, sockets, parked};
};

TEST_F(DownloadSlots, AStartAsTheLastSlotFreesRunsOnceAndNeverBesideAnother) {
    cap = 1;
    for (std::uint64_t n = 1; n <= 4000; n += 2) {
        const TransferRequest ending = request(n);
        const TransferRequest starting = request(n + 1);
        ASSERT_TRUE(slots.take_or_wait(ending, [] {}));
        std::atomic<int> in_flight{1};
        std::atomic<int> most{1};
        std::atomic<int> starts{0};
        // Runs the transfer that took a slot, then whatever takes its slot, as the engine's
        // threads do.
        auto run_from = [&](std::optional<TransferRequest> r) {
            while (r) {
                if (r->id == starting.id) {
                    ++starts;
                    const int now = ++in_flight;
                    most = std::max(most.load(), now);
                }
                --in_flight;
                r = slots.release(r->id).next;
            }
        };
        std::atomic<bool> go{false};
        std::thread ender([&] {
            while (!go) {
            }
            run_from(ending);
        });
        std::thread starter([&] {
            while (!go) {
            }
            if (slots.take_or_wait(starting, [] {})) run_from(starting);
        });
        go = true;
        ender.join();
        starter.join();
        ASSERT_EQ(starts.load(), 1) << "download " << n + 1;
        ASSERT_LE(most.load(), 1) << "download " << n + 1;
        ASSERT_EQ(slots.running(), 0u);
        ASSERT_FALSE(slots.holds(starting.id)) << "download " << n + 1;
    }
}

TEST_F(DownloadSlots, AStopAskedAsTheTransferEndsIsCarriedOutByExactlyOneSide) {
    for (std::uint64_t n = 1; n <= 2000; ++n) {
        const TransferRequest r = request(n);
        ASSERT_TRUE(slots.take_or_wait(r, [] {}));
        std::atomic<bool> go{false};
        bool asked_of_the_transfer = false;
        TransferSlots::Freed freed;
        std::thread stopper([&] {
            while (!go) {
            }
            asked_of_the_transfer = slots.ask_stop(r.id, StopReason::cancel);
        });
        std::thread ender([&] {
            while (!go) {
            }
            freed = slots.release(r.id);
        });
        go = true;
        stopper.join();
        ender.join();
        // Asked of the running transfer, its end carries it out; asked after, the caller does.
        ASSERT_EQ(asked_of_the_transfer, freed.stop.has_value()) << "download " << n;
        ASSERT_FALSE(slots.holds(r.id));
        // A stop left behind would be carried out by the download's next run.
        ASSERT_TRUE(slots.take_or_wait(r, [] {}));
        ASSERT_FALSE(slots.release(r.id).stop) << "download " << n;
    }
}

}  // namespace
}  // namespace zandrel::downloads
