#pragma once
// Under load the same kind of log line (one format, such as every member's join) comes
// thousands of times a second. A few of each kind are written each second; the rest are
// counted, and one line then says how many there were.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/app_log.h"

namespace zandrel::log {

class RepeatFolding {
  public:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Level level;
        std::string kind;
        std::size_t count;
    };

    // Lines of one kind written per second; 0 writes every line.
    void set_limit(std::size_t per_second) { limit_ = per_second; }

    // Whether a line of this kind is written now. When the kind's last second ended with lines
    // held back, `ended` gets their count, to be written first.
    bool admit(Level level, std::string_view kind, Clock::time_point now,
               std::optional<Held>& ended);
    // The counts of seconds that have ended by `now` (with `all`, also of the one under way).
    std::vector<Held> take_ended(Clock::time_point now, bool all);

  private:
    struct Window {
        Clock::time_point start;
        std::size_t written = 0;
        std::size_t held = 0;
        Level level = Level::info;
    };
    static constexpr auto second = std::chrono::seconds(1);
    // Kinds are formats, a few dozen; a message logged as its own format could be anything,
    // so past this many kinds (until quiet ones are forgotten) lines go out unfolded rather
    // than grow the table.
    static constexpr std::size_t max_kinds = 1024;

    std::size_t limit_ = 0;
    std::unordered_map<std::string, Window> windows_;
};

// The line that stands for the lines held back.
std::string held_count_text(const RepeatFolding::Held& held);

}  // namespace zandrel::log
