#pragma once
// The index of one shared folder: built once by the walk's rules, then kept fresh by inotify
// (create, delete, move, attribute and close-after-write events on every folder beneath).
// A queue overflow rescans the folder; a folder that cannot be watched (the watch limit, a
// file system without inotify) is left to the walk, with one WARNING.
//
// Threads: build() runs on the scanner's thread; a watcher thread of its own takes in events
// as they come, and every reader takes in what is still pending before it reads, under the
// same lock, so a search sees every change the kernel has reported.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "index/name_tree.h"

namespace zandrel::index {

struct WatchOptions {
    // inotify_add_watch, or a stand-in that fails as a full watch table would.
    std::function<int(int fd, const char* path, std::uint32_t mask)> add_watch;
    // Off: events are taken in only when the tree is read (tests that pile events up).
    bool watch_in_background = true;
};

class ShareIndex {
  public:
    using Options = WatchOptions;

    enum class State {
        building,     // the walk answers until the first build is done
        ready,        // the index answers
        unwatchable,  // the walk answers for good
        lost,         // the shared folder itself went away or cannot be read: the walk answers
    };

    explicit ShareIndex(std::string folder, Options options = {});
    ~ShareIndex();
    ShareIndex(const ShareIndex&) = delete;
    ShareIndex& operator=(const ShareIndex&) = delete;

    // Walks the folder into the tree and starts watching it.
    void build();

    State state() const { return state_.load(); }
    const std::string& folder() const { return folder_; }

    // Calls `read(tree)` under the lock once pending events are in; false (and no call) when
    // the index does not answer.
    bool read(const std::function<void(const NameTree&)>& read);

    std::size_t memory_bytes();

  private:
    struct Unwatchable {
        int error;
    };

    void rebuild_locked();
    void scan(std::uint32_t folder_node, const std::string& path);
    void watch(std::uint32_t folder_node, const std::string& path);
    void drop_watches_locked();
    void take_in_events_locked();
    void apply_event(int wd, std::uint32_t mask, std::string_view name);
    void refresh_child(std::uint32_t folder_node, std::string_view name, bool attributes_only);
    void remove_node(std::uint32_t node);
    std::string path_of(std::uint32_t node) const;
    void give_up(int error);
    void watcher_loop();

    const std::string folder_;
    Options options_;
    std::atomic<State> state_{State::building};

    std::mutex mutex_;
    NameTree tree_;
    int inotify_fd_ = -1;
    int wake_fd_ = -1;
    std::unordered_map<int, std::uint32_t> watches_;  // watch descriptor -> folder node
    bool overflowed_ = false;
    // The shared folder's identity when built: an ancestor renamed moves it away without an
    // event for any watch, so every reader checks that the path still leads to it.
    dev_t root_device_ = 0;
    ino_t root_inode_ = 0;
    std::thread watcher_;
};

}  // namespace zandrel::index
