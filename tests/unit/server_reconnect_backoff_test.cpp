// The waits between attempts to register again: doubling from 2 s to 60 s, the second half of
// each drawn at random.
#include <gtest/gtest.h>

#include "server/reconnect_backoff.h"

namespace zandrel::server {
namespace {

using std::chrono::milliseconds;

TEST(ReconnectBackoff, DoublesUpToAMinuteWithTheSecondHalfRandom) {
    struct Case {
        double draw;
        std::vector<long long> waits_ms;
    };
    // Each wait is half the full wait plus the draw times the other half. With a draw of 0.5 the
    // first is 1000 + 500 = 1500 ms; the sixth would double to 64 s, is capped at 60 s and gives
    // 30000 + 15000 = 45000. Fractions are cut off, so 1999.999 becomes 1999.
    const Case cases[] = {
        {0.0, {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}},
        {0.999999, {1999, 3999, 7999, 15999, 31999, 59999, 59999, 59999}},  // never above
        {0.5, {1500, 3000, 6000, 12000, 24000, 45000, 45000, 45000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.draw);
        ReconnectBackoff backoff([&] { return c.draw; });
        std::vector<long long> waits;
        for (std::size_t i = 0; i < c.waits_ms.size(); ++i)
            waits.push_back(backoff.next_wait().count());
        EXPECT_EQ(waits, c.waits_ms);
        // After a reset the next wait is the first one again, even from the cap.
        backoff.reset();
        EXPECT_EQ(backoff.next_wait(), milliseconds(c.waits_ms[0]));
    }
}

TEST(ReconnectBackoff, AShorterFirstWaitDoublesAlike) {
    ReconnectBackoff backoff([] { return 0.0; });
    backoff.set_first_wait(milliseconds(500));
    std::vector<long long> waits;
    for (int i = 0; i < 9; ++i) waits.push_back(backoff.next_wait().count());
    // A full first wait of 500 ms gives 250. The eighth would be 64 s and is capped like before.
    EXPECT_EQ(waits,
              (std::vector<long long>{250, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}));
}

}  // namespace
}  // namespace zandrel::server
