#pragma once
#include "desktop/desktop.h"
#include "desktop/desktop_notifier.h"

namespace zandrel {

// The real desktop: Qt's choosers and message boxes above the window in front, the clipboard,
// and the system's opener (the Windows call, open on macOS, xdg-open elsewhere) with the path
// as its single argument and no shell. Calls made on a worker thread are carried out on the UI
// thread: the boxes that only inform are queued, the ones that answer wait for the answer.
class QtDesktop : public Desktop {
  public:
    std::optional<std::string> ask_save_file(const SaveFileRequest& request) override;
    std::optional<std::string> ask_open_file(const std::string& title,
                                             const std::string& initial_dir) override;
    std::optional<std::string> ask_directory(const std::string& title,
                                             const std::string& initial_dir) override;
    void show_info(const std::string& title, const std::string& text) override;
    void show_warning(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    bool show_info_with_opt_out(const std::string& title, const std::string& text) override;
    void notify(const std::string& title, const std::string& text,
                std::function<void()> fallback) override;
    void set_clipboard_text(const std::string& text) override;
    bool open_path(const std::string& path, std::string* error) override;
    bool open_url(const std::string& url) override;

  private:
    DesktopNotifier notifier_;  // made on the UI thread with the desktop
};

}  // namespace zandrel
