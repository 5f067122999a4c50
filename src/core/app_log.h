#pragma once
// The application log: logger "Zandrel", INFO and above, to p2p_client.log (appended, UTF-8)
// and to standard output, one line per record:
//   2026-12-20 21:07:20,123 - Zandrel - INFO - message
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zandrel::log {

enum class Level { info, warning, error };

// The file is rotated before it would pass this size: p2p_client.log becomes
// p2p_client.log.1, and so on up to kept_log_files old files.
inline constexpr std::uintmax_t max_log_file_bytes = 10u * 1024u * 1024u;
inline constexpr int kept_log_files = 3;

// Opens (creating when missing) the log file, owner-only (core/own_file.h); records before this
// go to standard output only.
void configure(const std::string& file_path = "p2p_client.log");
// Closes the file; later records go to standard output only. For tests that change folder.
void close_file();
void flush();

// A message longer than kept_text_bytes is cut there with "... (N bytes)" (core/cut_text.h).
// Inside a PeerScope, a warning or error identical to one reported for the same peer less than
// a second ago is held back, and the next one reported says how many were.
void write(Level level, std::string_view message);

// Marks the calling thread as serving one peer's request, for as long as it lives.
class PeerScope {
  public:
    explicit PeerScope(const std::string& address);
    ~PeerScope();
    PeerScope(const PeerScope&) = delete;
    PeerScope& operator=(const PeerScope&) = delete;

  private:
    const std::string* outer_;
};
// The text of one record, without the line end. Pure, for tests.
std::string format_record(Level level, std::string_view message);

inline void info(std::string_view m) { write(Level::info, m); }
inline void warning(std::string_view m) { write(Level::warning, m); }
inline void error(std::string_view m) { write(Level::error, m); }

template <typename... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
    write(Level::info, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warning(fmt::format_string<Args...> f, Args&&... args) {
    write(Level::warning, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(fmt::format_string<Args...> f, Args&&... args) {
    write(Level::error, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace zandrel::log
