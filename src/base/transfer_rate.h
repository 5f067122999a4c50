#pragma once
// A transfer's speed as a rolling average over its last few seconds, and the texts of the
// Speed and Time left columns. The caller supplies the time of every sample, so a scripted
// clock can drive it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace zandrel {

using RateClock = std::chrono::steady_clock;

class TransferRate {
  public:
    static constexpr std::chrono::seconds window{5};

    // The running total of bytes at a moment; samples come in time order.
    void add_sample(RateClock::time_point at, std::uint64_t bytes_so_far);
    // Bytes per second over the samples of the last window; nothing before two samples a
    // measurable time apart.
    std::optional<double> bytes_per_second() const;
    void reset() { samples_.clear(); }

  private:
    struct Sample {
        RateClock::time_point at;
        std::uint64_t bytes;
    };
    std::deque<Sample> samples_;
};

// "1.2 MB/s": one decimal over B, KB, MB, GB (powers of 1024).
std::string format_speed(double bytes_per_second);
// "3 min 20 s", "45 s", "2 h 5 min"; empty when the speed is unknown or zero.
std::string format_time_left(std::uint64_t remaining_bytes, std::optional<double> bytes_per_second);

}  // namespace zandrel
