/*
 * Appends entries to a text log, empties it, and reads it back as UTF-8 with "\n" line ends. The
 * filter in shown_chat_log depends on both sides: on the unified line ends that read_chat_log
 * gives, and on the empty line that append_chat_log writes after each entry. Failures to read or
 * append pass through errno, which system_error_text turns into the message of a
 * std::runtime_error, while truncate_chat_log only returns false.
 */
#include "chat/chat_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "base/app_log.h"
#include "base/own_file.h"
#include "wire/message.h"

namespace zandrel::chat {

namespace {

// The characters cp1252 gives to 0x80..0x9F; 0 marks the five bytes it leaves undefined.
constexpr std::array<char16_t, 32> cp1252_high = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Outside 0x80..0x9F a cp1252 byte equals its code point and is appended as it is; inside, the
// table decides, so 0x80 becomes U+20AC. One undefined byte refuses the whole text.
std::optional<std::string> decode_cp1252(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 && c <= 0x9F) {
            const char16_t mapped = cp1252_high[c - 0x80];
            if (mapped == 0) return std::nullopt;
            text.append(QChar(mapped));
        } else {
            text.append(QChar(static_cast<char16_t>(c)));
        }
    }
    return text.toStdString();
}

// Reads errno as it stands, so nothing that may change it can come between the failed call and
// this one.
std::string system_error_text(const std::string& path) {
    return fmt::format("[Errno {}] {}: '{}'", errno, std::strerror(errno), path);
}

// unique_ptr skips its deleter for a null pointer, so a file that failed to open is not passed to
// fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string read_whole(const std::string& path) {
    try {
        auto bytes = read_own_file(path);
        // The caller has already seen the file exist, so one that vanished since is an error like
        // any other failed read.
        if (!bytes) throw std::system_error(ENOENT, std::generic_category());
        return std::move(*bytes);
    } catch (const std::system_error& e) {
        // Put back from the exception because the message is built from errno.
        errno = e.code().value();
        throw std::runtime_error(system_error_text(path));
    }
}

// "\r\n" and a lone "\r" become "\n", as a text-mode reader gives them.
std::string unify_line_ends(const std::string& text) {
    if (text.find('\r') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back('\n');
        // Skips the "\n" of a "\r\n" pair, which thus gives one break; "\r\r" gives two.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace

// Names are compared exactly, and an unknown one gives nothing, just as invalid bytes do.
std::optional<std::string> decode_bytes(std::string_view bytes, std::string_view decoding) {
    if (decoding == "utf-8") {
        if (!is_valid_utf8(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    // Latin-1 has a character for every byte, so this branch always yields text.
    if (decoding == "latin-1" || decoding == "iso-8859-1")
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()))
            .toStdString();
    if (decoding == "cp1252") return decode_cp1252(bytes);
    return std::nullopt;
}

void append_chat_log(const std::string& path, const std::string& entry) {
    File file(open_own_file_to_append(path));
    if (!file) throw std::runtime_error(system_error_text(path));
    // Entry and empty line go out in one write, as the reader counts on the pair.
    const std::string text = entry + "\n\n";
    // fwrite may only fill the stream's buffer, so an error such as a full disk can first show in
    // the flush. The message is built before unwinding closes the file, so fclose cannot alter
    // errno first.
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
        std::fflush(file.get()) != 0)
        throw std::runtime_error(system_error_text(path));
}

std::optional<std::string> read_chat_log(const std::string& path) {
    if (!std::filesystem::exists(path)) return std::nullopt;
    std::optional<std::string> bytes;
    for (const char* decoding : log_decodings) {
        try {
            // The bytes are read once; a failed read is tried again with the next decoding.
            if (!bytes) bytes = read_whole(path);
            // Bytes that do not fit a decoding move on to the next without a log line; only
            // exceptions are logged. An empty file returns an empty string, which differs from the
            // nothing of a missing one.
            if (auto text = decode_bytes(*bytes, decoding)) return unify_line_ends(*text);
        } catch (const std::exception& e) {
            log::error("Error loading chat history with {}: {}", decoding, e.what());
        }
    }
    return std::nullopt;
}

// O_TRUNC empties the file as it is opened, so closing it is all that remains. A symbolic link at
// the path is refused by open_own_file and gives false.
bool truncate_chat_log(const std::string& path) {
    try {
        ::close(open_own_file(path, O_WRONLY | O_CREAT | O_TRUNC));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

namespace {

// "[{time}] [ignored] ...": a time holds no "]", and the mark comes right after it.
bool marked_ignored(std::string_view line) {
    if (!line.starts_with('[')) return false;
    // In "[12:00] [ignored] x: hi" the first "] " closes the time and the mark follows. In
    // "[12:00] x: [ignored] hi" the rest starts with "x:", so the line is shown.
    const auto stamp_end = line.find("] ");
    return stamp_end != std::string_view::npos &&
           line.substr(stamp_end + 2).starts_with("[ignored] ");
}

}  // namespace

std::string shown_chat_log(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    // True only right after a marked line: an empty line there is swallowed, while any other is
    // shown and clears it.
    bool dropping = false;
    while (!text.empty()) {
        // The line keeps its "\n", so the kept lines join up unchanged; a last line without one is
        // taken to the end of the text.
        const auto end = text.find('\n');
        const std::string_view line =
            text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        if (marked_ignored(line)) {
            dropping = true;
            continue;
        }
        // The empty line that ends an ignored entry goes with it.
        const bool empty = line == "\n";
        if (!(dropping && empty)) shown += line;
        dropping = false;
    }
    return shown;
}

std::string rooms_log_path(const std::string& chat_log_path) {
    std::filesystem::path path(chat_log_path);
    const std::string extension = path.extension().string();
    // Only the last extension is split off: "a.b.log" gives "a.b.rooms.log", and a plain "chat"
    // gives "chat.rooms".
    path.replace_filename(path.stem().string() + ".rooms" + extension);
    return path.string();
}

}  // namespace zandrel::chat
