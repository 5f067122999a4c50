#pragma once
// Everything that waits on a person or leaves the program goes through this interface:
// choosers, message boxes, the clipboard, opening paths and addresses. QtDesktop implements
// it with widgets; tests use a scripted fake.
#include <functional>
#include <optional>
#include <string>

namespace zandrel {

struct SaveFileRequest {
    std::string title;
    std::string initial_dir;
    std::string initial_file;
    std::string default_extension;  // e.g. ".txt", may be empty
};

class Desktop {
  public:
    virtual ~Desktop() = default;

    // Choosers return nothing when the user cancels.
    virtual std::optional<std::string> ask_save_file(const SaveFileRequest& request) = 0;
    virtual std::optional<std::string> ask_open_file(const std::string& title,
                                                     const std::string& initial_dir) = 0;
    virtual std::optional<std::string> ask_directory(const std::string& title,
                                                     const std::string& initial_dir) = 0;

    virtual void show_info(const std::string& title, const std::string& text) = 0;
    virtual void show_warning(const std::string& title, const std::string& text) = 0;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
    // An information box with a "Don't show this again" check box; true when it was ticked.
    // A desktop without one shows the plain box.
    virtual bool show_info_with_opt_out(const std::string& title, const std::string& text) {
        show_info(title, text);
        return false;
    }
    // A notification in the desktop's notification area, which nobody has to dismiss. Returns
    // at once; where no notification service takes it, fallback runs instead, later and on the
    // UI thread, or at once on a desktop without notifications.
    virtual void notify(const std::string& /*title*/, const std::string& /*text*/,
                        std::function<void()> fallback) {
        fallback();
    }

    virtual void set_clipboard_text(const std::string& text) = 0;
    // Opens a file or folder with the desktop's default application or file manager.
    // Returns false with a reason when the system call could not be made.
    virtual bool open_path(const std::string& path, std::string* error = nullptr) = 0;
    virtual bool open_url(const std::string& url) = 0;
};

}  // namespace zandrel
