#include "search_slots.h"

#include <algorithm>

namespace zandrel::hub {

bool SearchSlots::try_acquire() {
    if (in_use_ == capacity_) return false;
    ++in_use_;
    return true;
}

asio::awaitable<bool> SearchSlots::wait_for_slot() {
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    waiter->timer.expires_after(wait_);
    waiting_.push_back(waiter);
    std::error_code ignored;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    // A release may grant the slot after the timer expired but before this resumed: the
    // strand runs one at a time, so the flag tells which came first.
    if (waiter->granted) co_return true;
    std::erase(waiting_, waiter);
    co_return false;
}

void SearchSlots::release() {
    if (waiting_.empty()) {
        --in_use_;
        return;
    }
    // The slot passes on without being freed, so a newcomer cannot overtake the waiting.
    const auto next = waiting_.front();
    waiting_.pop_front();
    next->granted = true;
    next->timer.cancel();
}

}  // namespace zandrel::hub
