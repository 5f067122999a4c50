#pragma once
// A small INI store that keeps every section and key it read, in order, and writes them all
// back. Key names are case-insensitive and kept in lower case; section names are exact.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zandrel {

class IniError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class IniStore {
  public:
    // Reads a file's text into the store; throws IniError for a duplicate section or key,
    // a key outside any section, or a line that is neither. Sections and keys read before the
    // failure stay in the store.
    void read_text(std::string_view text, std::string_view source = "<string>");
    // Reads a file; a file that does not exist leaves the store unchanged and returns false.
    bool read_file(const std::string& path);

    bool has_section(std::string_view section) const;
    void add_section(std::string_view section);
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    // Sets a key, creating neither section nor key order surprises: new keys go last.
    void set(std::string_view section, std::string_view key, std::string value);

    // "[section]" then "key = value" lines and an empty line after each section.
    std::string to_text() const;
    // Writes to a temporary file beside path, flushes it and renames it over path, so a failure
    // never leaves a truncated file. A new file is readable by its owner only.
    void write_file(const std::string& path) const;

  private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    Section* find_section(std::string_view name);
    const Section* find_section(std::string_view name) const;

    std::vector<Section> sections_;
};

// Puts into the store's section every key that the store lacks and that a line of `text`
// inside that section still sets readably ("key = value" in printable UTF-8; the first such
// line of a key wins): after a failed read, what lies beyond the failure.
void carry_readable_keys(IniStore& store, std::string_view text, std::string_view section);

// A file's bytes; nothing when it cannot be opened (missing, for instance).
std::optional<std::string> read_file_text(const std::string& path);

// Writes data to a temporary file in the same folder and renames it over path; the file that
// results is owner-only (base/own_file.h), whatever the one it replaces was.
void write_file_atomically(const std::string& path, std::string_view data);

}  // namespace zandrel
