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

// How the log file is kept: rotated before it would pass max_bytes (FILE becomes FILE.1, and
// so on up to FILE.kept); with to_stdout, records go to standard output as well.
struct FileOptions {
    std::uintmax_t max_bytes = max_log_file_bytes;
    int kept = kept_log_files;
    bool to_stdout = true;
};

// Opens (creating when missing) the log file, owner-only (base/own_file.h); false (errno says
// why) when it cannot be opened. Records before this, or without a file, go to standard output
// only.
bool configure(const std::string& file_path = "p2p_client.log", FileOptions options = {});
// Closes the file; later records go to standard output only. For tests that change folder.
void close_file();
void flush();

// A message longer than kept_text_bytes is cut there with "... (N bytes)" (base/cut_text.h).
// Inside a PeerScope, a warning or error identical to one reported for the same peer less than
// a second ago is held back, and the next one reported says how many were.
// `kind` is the record's format, what the lines of one kind share (base/log_folding.h).
void write(Level level, std::string_view kind, std::string_view message);
inline void write(Level level, std::string_view message) { write(level, message, message); }

// For a program whose every record is one line of its own around texts from outside (the
// hub): the control, C1 and bidirectional characters and the bytes that are not UTF-8 of
// every record are written out (base/visible_text.h), so that no quoted text starts a line
// or reaches a terminal reading the log raw. Off by default: the client logs help texts of
// several lines and makes what it quotes visible where it quotes it.
void make_records_visible(bool on);
// Past `per_second` lines of one kind in a second, lines are counted instead of written, and
// one line then says how many there were. 0 (the default) writes every line.
void fold_repeats(std::size_t per_second);
// Writes the counts of lines held back in seconds that have ended; with `all`, also those of
// the second under way (before the program ends).
void write_held_counts(bool all = false);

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

// The format itself: what every line of one kind shares.
template <typename... T>
std::string_view kind_of(const fmt::basic_format_string<char, T...>& f) {
    const fmt::string_view format = f;
    return {format.data(), format.size()};
}

template <typename... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
    write(Level::info, kind_of(f), fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warning(fmt::format_string<Args...> f, Args&&... args) {
    write(Level::warning, kind_of(f), fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(fmt::format_string<Args...> f, Args&&... args) {
    write(Level::error, kind_of(f), fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace zandrel::log
