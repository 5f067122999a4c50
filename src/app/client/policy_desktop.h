#pragma once
// The desktop of a client without a window: nobody is there to answer, so every prompt is
// answered by policy. A chooser takes the place it proposes (the download folder), except that
// an existing file is never overwritten; questions are answered no; boxes go to the log.
#include "desktop/desktop.h"

namespace zandrel {

class PolicyDesktop : public Desktop {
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
    void set_clipboard_text(const std::string& text) override;
    bool open_path(const std::string& path, std::string* error) override;
    bool open_url(const std::string& url) override;
};

}  // namespace zandrel
