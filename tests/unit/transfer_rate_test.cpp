// Speed and time left from a scripted clock: the rolling average, its window, and the texts.
#include "base/transfer_rate.h"

#include <gtest/gtest.h>

namespace zandrel {
namespace {

using namespace std::chrono_literals;

TEST(TransferRate, AveragesOverTheLastFewSecondsOnly) {
    const RateClock::time_point t0{};
    TransferRate rate;
    EXPECT_FALSE(rate.bytes_per_second());
    rate.add_sample(t0, 0);
    EXPECT_FALSE(rate.bytes_per_second());
    // Ten seconds at 1 MiB/s, then two seconds at 3 MiB/s.
    for (int s = 1; s <= 10; ++s) rate.add_sample(t0 + s * 1s, std::uint64_t(s) << 20);
    EXPECT_DOUBLE_EQ(*rate.bytes_per_second(), 1 << 20);
    rate.add_sample(t0 + 11s, 13u << 20);
    rate.add_sample(t0 + 12s, 16u << 20);
    // The window holds seconds 7 to 12: (16 - 7) MiB over 5 s.
    EXPECT_DOUBLE_EQ(*rate.bytes_per_second(), 9.0 * (1 << 20) / 5.0);
    // A stall: samples keep coming with the same total, and the speed falls to nothing.
    for (int s = 13; s <= 18; ++s) rate.add_sample(t0 + s * 1s, 16u << 20);
    EXPECT_DOUBLE_EQ(*rate.bytes_per_second(), 0.0);
}

TEST(TransferRate, Texts) {
    struct Case {
        double speed;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "0.0 B/s"}, Case{512, "512.0 B/s"}, Case{1536, "1.5 KB/s"},
          Case{1.2 * 1024 * 1024, "1.2 MB/s"}, Case{3.0 * 1024 * 1024 * 1024, "3.0 GB/s"}})
        EXPECT_EQ(format_speed(c.speed), c.text) << c.speed;

    struct Left {
        std::uint64_t remaining;
        std::optional<double> speed;
        const char* text;
    };
    for (const Left& c : {Left{100, std::nullopt, ""}, Left{100, 0.0, ""}, Left{0, 10.0, "0 s"},
                          Left{450, 10.0, "45 s"}, Left{2000, 10.0, "3 min 20 s"},
                          Left{451, 10.0, "46 s"}, Left{75000, 10.0, "2 h 5 min"}})
        EXPECT_EQ(format_time_left(c.remaining, c.speed), c.text) << c.remaining;
}

}  // namespace
}  // namespace zandrel
