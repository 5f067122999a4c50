/*
 * Answers each desktop request at once from its arguments and the file system, keeping no state
 * between calls. Declined choosers return an empty optional, so callers take the same path as for
 * a cancelled dialog.
 */
#include "app/client/policy_desktop.h"

#include <array>
#include <filesystem>
#include <string_view>

#include "base/app_log.h"

namespace zandrel {
namespace {

// Boxes whose text their caller has already written to the log just before showing them.
constexpr std::array<std::string_view, 2> already_logged{"Port Configuration", "UPnP Help"};

// Titles are compared whole and case-sensitively, so a box renamed at its caller must be renamed
// in the array too.
bool is_already_logged(const std::string& title) {
    for (std::string_view t : already_logged)
        if (t == title) return true;
    return false;
}

constexpr const char* no_desktop = "No desktop in headless mode";

}  // namespace

std::optional<std::string> PolicyDesktop::ask_save_file(const SaveFileRequest& request) {
    // The extension is appended as it stands: folder "/d", file "list" and extension ".txt" give
    // "/d/list.txt".
    const std::string path =
        (std::filesystem::path(request.initial_dir) / request.initial_file).string() +
        request.default_extension;
    // With an error code, exists() returns false instead of throwing when the check itself fails,
    // so the path is still returned.
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        log::error("{}: {} already exists; not overwritten (headless)", request.title, path);
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> PolicyDesktop::ask_open_file(const std::string& title,
                                                        const std::string&) {
    log::info("{}: cancelled (headless)", title);
    return std::nullopt;
}

std::optional<std::string> PolicyDesktop::ask_directory(const std::string& title,
                                                        const std::string& initial_dir) {
    // Only an empty proposal counts as a cancel; whether the folder exists is not checked here.
    if (!initial_dir.empty()) return initial_dir;
    log::info("{}: cancelled (headless)", title);
    return std::nullopt;
}

void PolicyDesktop::show_info(const std::string& title, const std::string& text) {
    if (!is_already_logged(title)) log::info("{}: {}", title, text);
}

void PolicyDesktop::show_warning(const std::string& title, const std::string& text) {
    log::warning("{}: {}", title, text);
}

void PolicyDesktop::show_error(const std::string& title, const std::string& text) {
    log::error("{}: {}", title, text);
}

bool PolicyDesktop::ask_yes_no(const std::string& title, const std::string& text) {
    log::info("{}: {} No (headless)", title, text);
    return false;
}

void PolicyDesktop::set_clipboard_text(const std::string&) {}

bool PolicyDesktop::open_path(const std::string&, std::string* error) {
    // Callers that don't want the reason may pass null.
    if (error) *error = no_desktop;
    return false;
}

bool PolicyDesktop::open_url(const std::string& url) {
    log::info("{}: {}", no_desktop, url);
    return false;
}

}  // namespace zandrel
