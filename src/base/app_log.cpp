/*
 * Turns messages into timestamped lines and sends them to the log file, to standard output or to
 * both. A record passes through write: it is cut, optionally made visible, checked against repeats
 * from the same peer, formatted, and then folded with others of its kind before write_line puts it
 * out. The file, its byte count, its options and the folding state are shared by all threads under
 * log_mutex, while the repeat check has a lock of its own. The peer comes from a thread-local
 * pointer that PeerScope sets.
 */
#include "base/app_log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/cut_text.h"
#include "base/log_folding.h"
#include "base/own_file.h"
#include "base/visible_text.h"

namespace zandrel::log {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex log_mutex;
std::FILE* log_file = nullptr;
std::string log_path;
// Counted here so that write_line need not ask the file system for the size at each record;
// configure starts it from the existing file and rotate resets it.
std::uintmax_t log_bytes = 0;
FileOptions file_options;
RepeatFolding folding;
// Atomic because write reads it before taking log_mutex.
std::atomic<bool> records_visible{false};

// The peer whose request the calling thread serves (PeerScope).
thread_local const std::string* peer_address = nullptr;

const char* level_name(Level level) {
    switch (level) {
        case Level::info:
            return "INFO";
        case Level::warning:
            return "WARNING";
        case Level::error:
            return "ERROR";
    }
    return "INFO";
}

// Under log_mutex: p2p_client.log becomes .1, .1 becomes .2 and so on; the oldest goes.
void rotate() {
    std::fclose(log_file);
    std::error_code ec;
    // Goes from the highest number down so that no file overwrites one still to be moved: with
    // kept at 3, .2 becomes .3, then .1 becomes .2, and the current file becomes .1 below. Errors
    // go into ec and are ignored, since the older files may not exist yet.
    for (int n = file_options.kept; n > 1; --n)
        std::filesystem::rename(log_path + "." + std::to_string(n - 1),
                                log_path + "." + std::to_string(n), ec);
    std::filesystem::rename(log_path, log_path + ".1", ec);
    log_file = open_own_file_to_append(log_path);
    log_bytes = 0;
}

// Under log_mutex. One lock around both writes keeps whole lines from interleaving across
// threads.
void write_line(std::string line) {
    line.push_back('\n');
    // The size includes the line end. With max_bytes 100 and 90 bytes written, a 10-byte line
    // still fits and an 11-byte line rotates first. An empty file is not rotated, so a line longer
    // than the limit is written whole.
    if (log_file && log_bytes > 0 && log_bytes + line.size() > file_options.max_bytes) rotate();
    if (log_file) {
        std::fwrite(line.data(), 1, line.size(), log_file);
        std::fflush(log_file);
        log_bytes += line.size();
    }
    // Checked after a possible rotation: if reopening the file failed, log_file is null and the
    // line still reaches standard output, even with to_stdout off.
    if (!log_file || file_options.to_stdout) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

// One warning repeated by one peer: reported at most once a second, the next report counting
// the ones held back meanwhile.
class RepeatLimiter {
  public:
    // Nothing when the message is to be held back; else how many were held back before it.
    std::optional<std::size_t> admit(const std::string& address, std::string_view message) {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        // Old entries are dropped when the table is full, not on a timer, so the scan over the
        // table is rare in normal use.
        if (seen_.size() >= max_remembered) forget_before(now - window);
        // The line break keeps address and message apart, so two different pairs cannot join into
        // the same key.
        std::string key = address;
        key.push_back('\n');
        key.append(message);
        auto [it, fresh] = seen_.try_emplace(std::move(key), Seen{now, 0});
        if (fresh) return 0;
        // Measured from the last reported line, not the last attempt, so a steady stream still
        // gets through once a second. The same warning at 0, 0.3, 0.6 and 1.1 s is reported, held,
        // held, then reported with a count of 2.
        if (now - it->second.reported < window) {
            ++it->second.held;
            return std::nullopt;
        }
        const std::size_t held = it->second.held;
        it->second = {now, 0};
        return held;
    }

  private:
    struct Seen {
        Clock::time_point reported;
        std::size_t held;
    };
    static constexpr auto window = std::chrono::seconds(1);
    static constexpr std::size_t max_remembered = 4096;

    void forget_before(Clock::time_point cutoff) {
        std::erase_if(seen_, [&](const auto& e) { return e.second.reported < cutoff; });
        // A flood of distinct lines within one second: forget them all rather than grow.
        if (seen_.size() >= max_remembered) seen_.clear();
    }

    // Apart from log_mutex: write calls admit before it takes that one, so the two are not held
    // together.
    std::mutex mutex_;
    std::unordered_map<std::string, Seen> seen_;
};

RepeatLimiter repeats;

}  // namespace

// Keeps a pointer, not a copy, so the address must outlive the scope. The previous pointer is
// saved, and nested scopes on one thread restore it as they end.
PeerScope::PeerScope(const std::string& address) : outer_(peer_address) { peer_address = &address; }
PeerScope::~PeerScope() { peer_address = outer_; }

bool configure(const std::string& file_path, FileOptions options) {
    std::lock_guard lock(log_mutex);
    if (log_file) std::fclose(log_file);
    log_path = file_path;
    file_options = options;
    log_file = open_own_file_to_append(file_path);
    // The size query below may change errno, and the caller reads it to learn why opening failed,
    // so it is saved here and put back before returning.
    const int open_error = errno;
    std::error_code ec;
    log_bytes = std::filesystem::file_size(file_path, ec);
    if (ec) log_bytes = 0;
    errno = open_error;
    return log_file != nullptr;
}

void close_file() {
    std::lock_guard lock(log_mutex);
    if (log_file) std::fclose(log_file);
    log_file = nullptr;
}

void flush() {
    std::lock_guard lock(log_mutex);
    if (log_file) std::fflush(log_file);
    std::fflush(stdout);
}

std::string format_record(Level level, std::string_view message) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{},{:03d} - Zandrel - {} - {}", stamp, static_cast<int>(ms),
                       level_name(level), message);
}

void write(Level level, std::string_view kind, std::string_view message) {
    // Many records quote outside input; none may carry a stranger's megabytes into the log.
    std::string text = cut_text(message);
    if (records_visible) text = visible_log_text(text);
    // Info records skip this check, as do records from a thread outside a PeerScope. A record held
    // back here returns early and is not counted by the folding either.
    if (level != Level::info && peer_address) {
        const auto held = repeats.admit(*peer_address, text);
        if (!held) return;
        if (*held > 0) text += fmt::format(" (repeated {} more times)", *held);
    }
    std::string line = format_record(level, text);
    std::lock_guard lock(log_mutex);
    std::optional<RepeatFolding::Held> ended;
    const bool written = folding.admit(level, kind, Clock::now(), ended);
    // The count of an ended run goes out before the new record, so it stands next to the lines it
    // belongs to.
    if (ended) write_line(format_record(ended->level, held_count_text(*ended)));
    if (written) write_line(std::move(line));
}

void make_records_visible(bool on) { records_visible = on; }

void fold_repeats(std::size_t per_second) {
    std::lock_guard lock(log_mutex);
    folding.set_limit(per_second);
}

void write_held_counts(bool all) {
    std::lock_guard lock(log_mutex);
    for (const auto& held : folding.take_ended(Clock::now(), all))
        write_line(format_record(held.level, held_count_text(held)));
}

}  // namespace zandrel::log
