#pragma once
// The client's own files lie under fixed names in its working folder. The folder is the
// process's working directory in normal use; tests give each client a folder of its own.
#include <string>

namespace zandrel {

class ClientPaths {
  public:
    explicit ClientPaths(std::string base = {}) : base_(std::move(base)) {}

    // A name relative to the working folder, or an absolute path, resolved for opening.
    std::string resolve(const std::string& name) const {
        if (base_.empty() || (!name.empty() && name.front() == '/')) return name;
        return base_ + "/" + name;
    }
    const std::string& base() const { return base_; }

    std::string settings_file() const { return resolve("client_settings.ini"); }
    std::string download_queue_file() const { return resolve("downloads_queue.json"); }
    std::string download_history_file() const { return resolve("download_history.json"); }
    std::string log_file() const { return resolve("p2p_client.log"); }
    // Ours, beside the base protocol's files above: how the user left the window.
    std::string window_layout_file() const { return resolve("window_layout.json"); }

  private:
    std::string base_;
};

}  // namespace zandrel
