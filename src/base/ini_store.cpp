/*
 * Holds ini text as sections of key and value entries in the order they were added, and reads and
 * writes it as files. Keys are lowercased on reading, setting and looking up, while section names
 * must match exactly. read_text is strict and throws at the first line it cannot accept;
 * carry_readable_keys goes over such text leniently and adds what one section still offers. Saving
 * builds the whole text first and then replaces the file through a temporary one.
 */
#include "base/ini_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/own_file.h"
#include "base/utf8.h"

namespace zandrel {
namespace {

// The result is a view into the argument, valid as long as the text behind it.
std::string_view trim(std::string_view s) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Printable UTF-8: no control character, no broken sequence.
bool is_printable(std::string_view text) {
    return is_valid_utf8(text) && std::none_of(text.begin(), text.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
           });
}

}  // namespace

IniStore::Section* IniStore::find_section(std::string_view name) {
    for (auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

const IniStore::Section* IniStore::find_section(std::string_view name) const {
    for (const auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

// Adds to what the store already holds. Repeated sections are detected within one call, so a later
// call may reopen a section, but a key already in it throws. Entries read before an error stay in
// the store.
void IniStore::read_text(std::string_view text, std::string_view source) {
    std::vector<std::string> seen_sections;
    Section* current = nullptr;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            if (end == text.size()) break;
            continue;
        }
        // A lone "[" fails the second test, so the line has at least two characters and the length
        // below cannot wrap around.
        if (line.front() == '[' && line.back() == ']') {
            std::string name(line.substr(1, line.size() - 2));
            if (std::find(seen_sections.begin(), seen_sections.end(), name) != seen_sections.end())
                throw IniError(
                    fmt::format("While reading from '{}' [line {:2}]: section '{}' already exists",
                                source, line_no, name));
            seen_sections.push_back(name);
            if (!find_section(name)) sections_.push_back(Section{name, {}});
            // Looked up after the push_back, so the pointer is right for a new section and for one
            // held from before.
            current = find_section(name);
        } else {
            // The first of either sign splits the line, and later ones belong to the value: "url =
            // a:b" gives the key "url" and the value "a:b".
            const auto delim = line.find_first_of("=:");
            if (delim == std::string_view::npos || current == nullptr)
                throw IniError(
                    fmt::format("Source contains parsing errors: '{}'\n\t[line {:2}]: '{}'", source,
                                line_no, std::string(raw)));
            std::string key = lower_ascii(trim(line.substr(0, delim)));
            std::string value(trim(line.substr(delim + 1)));
            // Compared after lowercasing, so "Port" and "port" in one section clash.
            for (const auto& [k, v] : current->entries)
                if (k == key)
                    throw IniError(
                        fmt::format("While reading from '{}' [line {:2}]: option '{}' in section "
                                    "'{}' already exists",
                                    source, line_no, key, current->name));
            current->entries.emplace_back(std::move(key), std::move(value));
        }
        if (end == text.size()) break;
    }
}

std::optional<std::string> read_file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return std::move(buffer).str();
}

// Never throws for a malformed line but passes over it. Values already in the store win, and of a
// key repeated in the text the first readable one is kept.
void carry_readable_keys(IniStore& store, std::string_view text, std::string_view section) {
    bool inside = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // Set afresh at each header, so a section that appears twice, which read_text refuses,
            // contributes from both places.
            inside = line.substr(1, line.size() - 2) == section;
            continue;
        }
        const auto delim = line.find_first_of("=:");
        if (!inside || delim == std::string_view::npos || !is_printable(line)) continue;
        const std::string key = lower_ascii(trim(line.substr(0, delim)));
        if (key.empty() || store.get(section, key)) continue;  // read, or carried already
        store.set(section, key, std::string(trim(line.substr(delim + 1))));
    }
}

// False means the file could not be opened; text that opens but does not parse throws IniError
// instead.
bool IniStore::read_file(const std::string& path) {
    const auto text = read_file_text(path);
    if (!text) return false;
    read_text(*text, path);
    return true;
}

bool IniStore::has_section(std::string_view section) const {
    return find_section(section) != nullptr;
}

void IniStore::add_section(std::string_view section) {
    if (!find_section(section)) sections_.push_back(Section{std::string(section), {}});
}

std::optional<std::string> IniStore::get(std::string_view section, std::string_view key) const {
    const Section* s = find_section(section);
    if (!s) return std::nullopt;
    const std::string k = lower_ascii(key);
    for (const auto& [name, value] : s->entries)
        if (name == k) return value;
    return std::nullopt;
}

// Creates the section when missing. An existing key keeps its place and a new one goes to the end,
// so saving does not reorder the file.
void IniStore::set(std::string_view section, std::string_view key, std::string value) {
    add_section(section);
    Section* s = find_section(section);
    const std::string k = lower_ascii(key);
    for (auto& [name, v] : s->entries)
        if (name == k) {
            v = std::move(value);
            return;
        }
    s->entries.emplace_back(k, std::move(value));
}

// Comments and the original spacing are not stored by read_text, so they do not come back here.
std::string IniStore::to_text() const {
    std::string out;
    for (const auto& s : sections_) {
        out += "[" + s.name + "]\n";
        for (const auto& [k, v] : s.entries) out += k + " = " + v + "\n";
        out += "\n";
    }
    return out;
}

void IniStore::write_file(const std::string& path) const { write_file_atomically(path, to_text()); }

// The temporary file lies beside the target so that the rename stays within one file system. Until
// that rename the old file is untouched, and a reader finds either the old content or the new, not
// a part. The failures handled below remove the temporary file and throw with the target's path.
void write_file_atomically(const std::string& path, std::string_view data) {
    const std::string tmp = path + ".tmp";
    // What a crash left there, or anything put in its place, goes first: the new file is made
    // afresh, owner-only, and never through a link.
    ::unlink(tmp.c_str());
    const int fd = open_own_file(tmp, O_WRONLY | O_CREAT | O_EXCL);
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // A signal may interrupt the call before anything is written, which is retried; a short
        // write is not an error, and the loop goes on from where it stopped.
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close and unlink may overwrite errno.
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::system_error(err, std::generic_category(), path);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool synced = ::fsync(fd) == 0;
    // Keeps the first failure: fsync's error stands even if close fails too, close's error counts
    // when fsync succeeded, and err becomes 0 when both did.
    int err = errno;
    if (::close(fd) != 0 && synced)
        err = errno;
    else if (synced)
        err = 0;
    if (err != 0) {
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), path);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), path);
    }
}

}  // namespace zandrel
