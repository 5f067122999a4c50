/*
 * Counts log lines per kind in one-second windows, each starting with the kind's own first line
 * rather than on a clock tick. admit hands back an ended window's held count when the same kind
 * comes again, and take_ended collects the counts of kinds that have gone quiet, so a count waits
 * until one of the two is called.
 */
#include "base/log_folding.h"

#include <fmt/format.h>

#include "base/cut_text.h"
#include "base/visible_text.h"

namespace zandrel::log {

bool RepeatFolding::admit(Level level, std::string_view kind, Clock::time_point now,
                          std::optional<Held>& ended) {
    if (limit_ == 0) return true;
    auto it = windows_.find(std::string(kind));
    if (it == windows_.end()) {
        if (windows_.size() >= max_kinds) return true;
        windows_.emplace(std::string(kind), Window{now, 1, 0, level});
        return true;
    }
    Window& w = it->second;
    if (now - w.start >= second) {
        if (w.held > 0) ended = Held{w.level, it->first, w.held};
        w = Window{now, 1, 0, level};
        return true;
    }
    // With a limit of 3, the first line opens the window with written at 1, two more pass here and
    // the fourth is held.
    if (w.written < limit_) {
        ++w.written;
        return true;
    }
    ++w.held;
    // The summary carries the level of the last line held back.
    w.level = level;
    return false;
}

std::vector<RepeatFolding::Held> RepeatFolding::take_ended(Clock::time_point now, bool all) {
    std::vector<Held> out;
    for (auto it = windows_.begin(); it != windows_.end();) {
        Window& w = it->second;
        const bool over = now - w.start >= second;
        if (w.held > 0 && (all || over)) {
            out.push_back({w.level, it->first, w.held});
            // With `all` the window may still be running: zeroing keeps its lines from being
            // reported twice, while written stays and the limit still holds.
            w.held = 0;
        }
        // A kind gone quiet is forgotten; its next line starts a new second anyway.
        if (over && w.held == 0)
            it = windows_.erase(it);
        else
            ++it;
    }
    return out;
}

std::string held_count_text(const RepeatFolding::Held& held) {
    return fmt::format("{} more lines like \"{}\" in one second were left out", held.count,
                       visible_log_text(cut_text(held.kind)));
}

}  // namespace zandrel::log
