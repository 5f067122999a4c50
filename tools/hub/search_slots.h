#pragma once
// The hub-wide cap on searches fanned out at once. A search past it waits for a slot, at most
// `wait`, in the order of arrival, then is refused. Used on the hub's state strand only.
#include <asio.hpp>
#include <deque>
#include <memory>

#include "member_limits.h"

namespace zandrel::hub {

class SearchSlots {
  public:
    SearchSlots(std::size_t capacity, Clock::duration wait) : capacity_(capacity), wait_(wait) {}

    // Takes a free slot at once (give it back with release); false when none is free.
    bool try_acquire();
    // Waits for a slot; true with it taken, false when none came free in time. The calling
    // coroutine must run on the state strand.
    asio::awaitable<bool> wait_for_slot();
    // Hands the slot to the longest waiting search, or frees it.
    void release();
    std::size_t in_use() const { return in_use_; }

  private:
    struct Waiter {
        explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {}
        asio::steady_timer timer;
        bool granted = false;
    };

    std::size_t capacity_;
    Clock::duration wait_;
    std::size_t in_use_ = 0;
    std::deque<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace zandrel::hub
