/*
 * Averages speed as the bytes gained between the oldest and newest kept samples over the time
 * between them, and formats speeds and remaining times. Old samples are dropped only when a new
 * one is added, so the average stays as it is while none arrive.
 */
#include "base/transfer_rate.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace zandrel {

void TransferRate::add_sample(RateClock::time_point at, std::uint64_t bytes_so_far) {
    samples_.push_back({at, bytes_so_far});
    // Keep one sample at or before the window's start, so the average spans the whole window.
    while (samples_.size() > 2 && samples_[1].at <= at - window) samples_.pop_front();
}

std::optional<double> TransferRate::bytes_per_second() const {
    if (samples_.size() < 2) return std::nullopt;
    const auto& first = samples_.front();
    const auto& last = samples_.back();
    const double seconds = std::chrono::duration<double>(last.at - first.at).count();
    // A total that went down would wrap around in the unsigned subtraction below, so the speed
    // counts as unknown.
    if (seconds <= 0 || last.bytes < first.bytes) return std::nullopt;
    return static_cast<double>(last.bytes - first.bytes) / seconds;
}

std::string format_speed(double bytes_per_second) {
    static constexpr std::array<const char*, 4> units{"B", "KB", "MB", "GB"};
    std::size_t unit = 0;
    double value = bytes_per_second;
    // 1536 becomes 1.5 KB/s; GB is the last unit, so larger values just grow there.
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}/s", value, units[unit]);
}

std::string format_time_left(std::uint64_t remaining_bytes,
                             std::optional<double> bytes_per_second) {
    if (!bytes_per_second || *bytes_per_second <= 0) return {};
    // Rounded up: 1000 bytes at 300 per second take 3.33 s and show as "4 s", so a remainder does
    // not show as "0 s".
    const auto seconds = static_cast<std::uint64_t>(
        std::ceil(static_cast<double>(remaining_bytes) / *bytes_per_second));
    if (seconds < 60) return fmt::format("{} s", seconds);
    if (seconds < 3600) return fmt::format("{} min {} s", seconds / 60, seconds % 60);
    // 7500 s gives 2 h and 300 s over, hence "2 h 5 min".
    return fmt::format("{} h {} min", seconds / 3600, seconds % 3600 / 60);
}

}  // namespace zandrel
