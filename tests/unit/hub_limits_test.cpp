// What one member or one address may ask of the hub in a stretch of time, on a clock the
// test moves by hand.
#include <gtest/gtest.h>

#include <chrono>

#include "hub/address_strikes.h"
#include "hub/member_limits.h"

using namespace std::chrono_literals;
using zandrel::hub::AddressStrikes;
using zandrel::hub::Clock;
using zandrel::hub::SlidingWindow;
using zandrel::hub::TokenBucket;

namespace {

const Clock::time_point t0 = Clock::now();

}  // namespace

TEST(HubMemberLimits, SlidingWindowAdmitsTheLimitWithinAnyWindow) {
    SlidingWindow w;
    EXPECT_TRUE(w.admit(t0, 3, 10s));
    EXPECT_TRUE(w.admit(t0 + 4s, 3, 10s));
    EXPECT_TRUE(w.admit(t0 + 6s, 3, 10s));
    EXPECT_FALSE(w.admit(t0 + 9s, 3, 10s));
    // A refused event is not counted: the first leaves the window at 10 s, and one fits.
    EXPECT_EQ(w.room_in(t0 + 9s, 3, 10s), 1s);
    EXPECT_TRUE(w.admit(t0 + 10s, 3, 10s));
    EXPECT_FALSE(w.admit(t0 + 13s, 3, 10s));
    EXPECT_EQ(w.room_in(t0 + 13s, 3, 10s), 1s);  // the one of 4 s leaves at 14 s
    EXPECT_EQ(w.room_in(t0 + 14s, 3, 10s), Clock::duration::zero());
    EXPECT_FALSE(w.idle(t0 + 19s, 10s));
    EXPECT_TRUE(w.idle(t0 + 20s, 10s));
}

TEST(HubMemberLimits, TokenBucketAllowsABurstThenItsRate) {
    TokenBucket bucket;
    int taken = 0;
    for (int i = 0; i < 20; ++i) taken += bucket.take(t0, 10, 2.0) ? 1 : 0;
    EXPECT_EQ(taken, 10);
    EXPECT_FALSE(bucket.take(t0 + 400ms, 10, 2.0));
    EXPECT_TRUE(bucket.take(t0 + 600ms, 10, 2.0));  // 0.8 tokens, then 1.2
    EXPECT_FALSE(bucket.take(t0 + 700ms, 10, 2.0));
    // A long silence refills up to the burst, never past it.
    taken = 0;
    for (int i = 0; i < 20; ++i) taken += bucket.take(t0 + 1h, 10, 2.0) ? 1 : 0;
    EXPECT_EQ(taken, 10);
}

TEST(HubAddressStrikes, TheLimitWithinTheWindowBlocksForTheBlockTime) {
    AddressStrikes strikes({.limit = 3, .window = 10s, .block = 60s});
    EXPECT_FALSE(strikes.strike("a", t0));
    EXPECT_FALSE(strikes.strike("a", t0 + 1s));
    EXPECT_FALSE(strikes.blocked("a", t0 + 1s));
    EXPECT_TRUE(strikes.strike("a", t0 + 2s));  // the third starts the block
    EXPECT_TRUE(strikes.blocked("a", t0 + 2s));
    EXPECT_FALSE(strikes.blocked("b", t0 + 2s));
    EXPECT_FALSE(strikes.strike("a", t0 + 3s));  // already blocked: no second start
    strikes.prune(t0 + 30s);                     // a block in force is kept
    EXPECT_TRUE(strikes.blocked("a", t0 + 61s));
    EXPECT_FALSE(strikes.blocked("a", t0 + 62s));
    // Strikes spread wider than the window never block.
    EXPECT_FALSE(strikes.strike("c", t0));
    EXPECT_FALSE(strikes.strike("c", t0 + 6s));
    EXPECT_FALSE(strikes.strike("c", t0 + 12s));
    EXPECT_FALSE(strikes.strike("c", t0 + 18s));
}

TEST(HubAddressStrikes, RefusalsAreLoggedOnceASecondPerAddress) {
    AddressStrikes strikes({.limit = 3, .window = 10s, .block = 60s});
    EXPECT_TRUE(strikes.may_log("a", t0));
    EXPECT_FALSE(strikes.may_log("a", t0 + 500ms));
    EXPECT_TRUE(strikes.may_log("b", t0 + 500ms));
    EXPECT_TRUE(strikes.may_log("a", t0 + 1s));
    strikes.prune(t0 + 1500ms);  // logged within the second: kept, still quiet
    EXPECT_FALSE(strikes.may_log("a", t0 + 1500ms));
}
