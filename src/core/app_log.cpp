/*
 * Formats log records and writes them to standard output and, while a file is open, to that file
 * too. One mutex guards the shared file handle, so opening, closing, flushing and writing may come
 * from different threads. Formatting happens before the lock is taken, which keeps the locked part
 * down to the writes.
 */
#include "core/app_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/cut_text.h"

namespace zandrel::log {
namespace {

std::mutex log_mutex;
std::FILE* log_file = nullptr;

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

}  // namespace

void configure(const std::string& file_path) {
    std::lock_guard lock(log_mutex);
    if (log_file) std::fclose(log_file);
    // Append mode keeps what the file already holds. A failed open leaves the handle null, so
    // later records go to standard output only.
    log_file = std::fopen(file_path.c_str(), "ab");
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
    // The part below a full second: 1700000000007 ms since the epoch leaves 7, which the format
    // below pads to "007".
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{},{:03d} - Zandrel - {} - {}", stamp, static_cast<int>(ms),
                       level_name(level), message);
}

void write(Level level, std::string_view message) {
    // Many records quote outside input; none may carry a stranger's megabytes into the log.
    std::string line = format_record(level, cut_text(message));
    line.push_back('\n');
    // One lock around both writes keeps whole lines from interleaving across threads.
    std::lock_guard lock(log_mutex);
    if (log_file) {
        std::fwrite(line.data(), 1, line.size(), log_file);
        std::fflush(log_file);
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace zandrel::log
