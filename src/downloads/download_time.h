#pragma once
// The three ways downloads write time: the queue's local "YYYY-MM-DD HH:MM:SS", the history's
// ISO 8601 form with microseconds, and the Time column shown for a history entry.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel::downloads {

using Clock = std::chrono::system_clock;

// Local time as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp(Clock::time_point when = Clock::now());
// Local time as "YYYY-MM-DDTHH:MM:SS.ffffff", the fraction left out when it is zero.
std::string iso_timestamp(Clock::time_point when = Clock::now());
// Whole seconds since the Unix epoch.
long long epoch_seconds(Clock::time_point when = Clock::now());

// An ISO 8601 date, optionally with time, fraction and zone, re-written as
// "YYYY-MM-DD HH:MM:SS"; nothing when the text does not read as one.
std::optional<std::string> reformat_iso_timestamp(std::string_view text);

}  // namespace zandrel::downloads
