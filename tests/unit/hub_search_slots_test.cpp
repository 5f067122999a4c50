// The hub-wide cap on searches at once: a search past it waits its turn, in order of
// arrival, or is refused when none comes free in time.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "hub/search_slots.h"

using namespace std::chrono_literals;
using zandrel::hub::SearchSlots;

namespace {

// Waits for a slot on the strand and records what it got, in the order answers came.
void wait_on(asio::strand<asio::io_context::executor_type>& strand, SearchSlots& slots, int who,
             std::vector<std::pair<int, bool>>& answers) {
    asio::co_spawn(strand, slots.wait_for_slot(), [&answers, who](std::exception_ptr, bool got) {
        answers.emplace_back(who, got);
    });
}

}  // namespace

TEST(HubSearchSlots, AFreedSlotGoesToTheLongestWaiting) {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    SearchSlots slots(2, 30s);
    EXPECT_TRUE(slots.try_acquire());
    EXPECT_TRUE(slots.try_acquire());
    EXPECT_FALSE(slots.try_acquire());
    std::vector<std::pair<int, bool>> answers;
    wait_on(strand, slots, 1, answers);
    wait_on(strand, slots, 2, answers);
    io.poll();
    EXPECT_TRUE(answers.empty());
    asio::post(strand, [&] { slots.release(); });
    io.poll();
    ASSERT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, true}}));
    // The slot passed on without being freed: a newcomer cannot take it.
    EXPECT_EQ(slots.in_use(), 2u);
    EXPECT_FALSE(slots.try_acquire());
    asio::post(strand, [&] { slots.release(); });
    io.poll();
    EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));
    slots.release();
    slots.release();
    EXPECT_EQ(slots.in_use(), 0u);
    EXPECT_TRUE(slots.try_acquire());
}

TEST(HubSearchSlots, AWaitPastItsTimeIsRefusedAndLeavesTheQueue) {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    SearchSlots slots(1, 50ms);
    ASSERT_TRUE(slots.try_acquire());
    std::vector<std::pair<int, bool>> answers;
    wait_on(strand, slots, 1, answers);
    io.run_for(5s);  // returns once the wait is over: nothing else is pending
    ASSERT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, false}}));
    // The refused one no longer waits: the release frees the slot.
    slots.release();
    EXPECT_EQ(slots.in_use(), 0u);
}
