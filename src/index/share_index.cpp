/*
 * Keeps a NameTree of one shared folder in step with the disk through inotify. After build has
 * watched and scanned the folder, read and the watcher thread both drain the event queue under
 * mutex_ and apply it to the tree. For anything but a removal, an event is only a hint, and the
 * entry it names is looked up on disk again. Lost events lead to a full rebuild; a failed watch or
 * a moved shared folder ends the ready state, and read then returns false.
 */
#include "index/share_index.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/app_log.h"
#include "shares/directory_listing.h"
#include "shares/path_rule.h"

namespace zandrel::index {
namespace {

// With IN_ONLYDIR, a path that is no longer a folder fails with ENOTDIR. A written file's length
// is read again when its writer closes it.
constexpr std::uint32_t folder_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                        IN_ONLYDIR;

// Errors that leave one folder unwatched but its parent's watch still sees it come and go:
// it cannot be read (and then the walk sees nothing beneath it either) or it just vanished.
bool folder_left_alone(int error) {
    return error == EACCES || error == ENOENT || error == ENOTDIR || error == ELOOP;
}

std::string watch_limit_text() {
    std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
    std::string limit;
    in >> limit;
    return limit.empty() ? "unknown" : limit;
}

struct Classified {
    EntryKind kind;
    std::int64_t size = 0;
};

// As the walk's listing classifies an entry (links to folders are folders, never descended).
std::optional<Classified> classify(const std::string& path) {
    struct stat st {};
    // lstat sees the link itself, not its target. An empty result tells refresh_child that the
    // entry is gone.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return Classified{EntryKind::folder};
    if (S_ISLNK(st.st_mode)) return Classified{EntryKind::link};
    return Classified{EntryKind::file, static_cast<std::int64_t>(st.st_size)};
}

}  // namespace

ShareIndex::ShareIndex(std::string folder, Options options)
    : folder_(std::move(folder)), options_(std::move(options)) {
    // A supplied add_watch must act like the system call, with a negative result and errno set on
    // failure, since watch reads both.
    if (!options_.add_watch)
        options_.add_watch = [](int fd, const char* path, std::uint32_t mask) {
            return ::inotify_add_watch(fd, path, mask);
        };
}

// The thread is joined before the descriptors close, or it could poll a closed or reused one. An
// eventfd takes 8-byte writes, hence the 64-bit value.
ShareIndex::~ShareIndex() {
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
        watcher_.join();
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

void ShareIndex::build() {
    std::lock_guard lock(mutex_);
    // Non-blocking, so that draining the queue stops when it is empty instead of waiting.
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) {
        give_up(errno);
        return;
    }
    rebuild_locked();
    if (state_ == State::ready && options_.watch_in_background) {
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
        // Without an eventfd there is no thread, and events wait in the queue until read takes
        // them in.
        if (wake_fd_ >= 0) watcher_ = std::thread([this] { watcher_loop(); });
    }
}

void ShareIndex::rebuild_locked() {
    drop_watches_locked();
    tree_ = NameTree();
    try {
        watch(0, folder_);
        struct stat root {};
        // watch returns quietly when the folder is gone or unreadable, and the unset descriptor is
        // what shows it.
        if (tree_.folder_state(0).watch < 0 || ::stat(folder_.c_str(), &root) != 0) {
            state_ = State::lost;
            return;
        }
        root_device_ = root.st_dev;
        root_inode_ = root.st_ino;
        scan(0, folder_);
        state_ = State::ready;
    } catch (const Unwatchable& u) {
        give_up(u.error);
    }
}

// The tree is emptied as well, since without full watches it would go stale unnoticed. ENOSPC is
// how inotify reports that the watch limit is reached.
void ShareIndex::give_up(int error) {
    drop_watches_locked();
    tree_ = NameTree();
    state_ = State::unwatchable;
    if (error == ENOSPC)
        log::warning(
            "Cannot watch {} for changes: the limit of {} inotify watches is reached; searches "
            "walk the folder instead. Raise the limit with sysctl fs.inotify.max_user_watches",
            folder_, watch_limit_text());
    else
        log::warning("Cannot watch {} for changes: {}; searches walk the folder instead", folder_,
                     std::strerror(error));
}

void ShareIndex::drop_watches_locked() {
    if (inotify_fd_ >= 0)
        for (const auto& [wd, node] : watches_) ::inotify_rm_watch(inotify_fd_, wd);
    watches_.clear();
}

// Stores the access bits for refresh_child to compare. A folder that could not be watched keeps
// mode 0, which no real folder has because the mode includes the file type, so its next attribute
// event leads to a new scan.
void ShareIndex::watch(std::uint32_t folder_node, const std::string& path) {
    const int wd = options_.add_watch(inotify_fd_, path.c_str(), folder_events);
    if (wd < 0) {
        const int error = errno;
        if (folder_left_alone(error)) return;
        throw Unwatchable{error};
    }
    auto& state = tree_.folder_state(folder_node);
    state.watch = wd;
    // inotify returns the same descriptor for a folder it already watches, so a folder found at a
    // new place can take this entry over from its old node.
    watches_[wd] = folder_node;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        state.mode = st.st_mode;
        state.uid = st.st_uid;
        state.gid = st.st_gid;
    }
}

// Uses its own stack instead of recursion. Something created between the watch and the listing
// shows up both in the listing and as an event; refresh_child then finds it already present.
void ShareIndex::scan(std::uint32_t folder_node, const std::string& path) {
    struct Pending {
        std::uint32_t node;
        std::string path;
    };
    std::vector<Pending> pending;
    pending.push_back({folder_node, path});
    bool first = true;
    while (!pending.empty()) {
        Pending current = std::move(pending.back());
        pending.pop_back();
        // The caller watched the first folder; each one is watched before it is listed, so
        // nothing created meanwhile is missed.
        if (!first) watch(current.node, current.path);
        first = false;
        auto dir = shares::OpenDirectory::open(current.path);
        // A folder that cannot be opened stays in the tree without children.
        if (!dir) continue;
        for (auto& e : dir->read_entries()) {
            using Kind = shares::DirectoryEntry::Kind;
            if (e.kind == Kind::directory) {
                const std::uint32_t child =
                    tree_.add_unsorted(current.node, e.name, EntryKind::folder);
                pending.push_back({child, shares::join_path(current.path, e.name)});
            } else if (e.is_link) {
                tree_.add_unsorted(current.node, e.name, EntryKind::link);
            } else {
                dir->fill_size(e);
                if (e.size) tree_.add_unsorted(current.node, e.name, EntryKind::file, *e.size);
            }
        }
        // Each folder listed here is new, so its children come from this listing alone.
        tree_.sort_children(current.node);
    }
}

std::string ShareIndex::path_of(std::uint32_t node) const {
    return node == 0
               ? folder_
               : shares::join_path(folder_, tree_.relative_path(node, shares::system_separator()));
}

// The callback runs before the node is released, while its descriptor can still be read.
void ShareIndex::remove_node(std::uint32_t node) {
    tree_.remove(node, [this](std::uint32_t folder) {
        const int wd = tree_.folder_state(folder).watch;
        const auto it = watches_.find(wd);
        // After a move within the share the descriptor may already belong to the folder's new
        // node, and removing the watch would leave that one blind.
        if (wd < 0 || it == watches_.end() || it->second != folder) return;
        ::inotify_rm_watch(inotify_fd_, wd);
        watches_.erase(it);
    });
}

// Brings one name in line with the disk. A file of the same kind just gets its new size, a
// vanished entry is removed, and an entry that changed kind, say from file to folder, is removed
// and added afresh.
void ShareIndex::refresh_child(std::uint32_t folder_node, std::string_view name,
                               bool attributes_only) {
    const std::string path = shares::join_path(path_of(folder_node), std::string(name));
    const std::uint32_t existing = tree_.find_child(folder_node, name);
    const auto now = classify(path);
    if (existing != no_node && now && tree_.kind(existing) == now->kind) {
        switch (now->kind) {
            case EntryKind::file:
                tree_.set_size(existing, now->size);
                return;
            case EntryKind::link:
                return;
            case EntryKind::folder: {
                // A folder whose access changed may now show more or less beneath it.
                const auto& state = tree_.folder_state(existing);
                struct stat st {};
                // After a create or move-in the name may stand for a different folder, so equal
                // access bits prove nothing and it is scanned again.
                if (attributes_only && ::stat(path.c_str(), &st) == 0 && st.st_mode == state.mode &&
                    st.st_uid == state.uid && st.st_gid == state.gid)
                    return;
                break;
            }
        }
    }
    // Removed before the add below, which would otherwise put two nodes under one name.
    if (existing != no_node) remove_node(existing);
    if (!now) return;
    const std::uint32_t child = tree_.add(folder_node, name, now->kind, now->size);
    if (now->kind != EntryKind::folder) return;
    // scan does not watch the folder it starts from, so that has to happen here first.
    watch(child, path);
    scan(child, path);
}

void ShareIndex::apply_event(int wd, std::uint32_t mask, std::string_view name) {
    // Tested before the lookup, because an overflow event carries descriptor -1 and belongs to no
    // folder.
    if (mask & IN_Q_OVERFLOW) {
        overflowed_ = true;
        return;
    }
    const auto it = watches_.find(wd);
    if (it == watches_.end()) return;
    const std::uint32_t folder_node = it->second;
    // Comes when a watch has ended. For one that remove_node ended, the entry is already gone and
    // the lookup above returns first.
    if (mask & IN_IGNORED) {
        watches_.erase(it);
        tree_.folder_state(folder_node).watch = -1;
        if (folder_node == 0) state_ = State::lost;
        return;
    }
    if (name.empty()) {
        // A folder's own events; only the shared folder has no parent that reports them.
        if (folder_node != 0) return;
        if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) state_ = State::lost;
        if (mask & IN_ATTRIB) overflowed_ = true;  // its access may have changed: scan again
        return;
    }
    // A rename from "a" to "b" arrives as two events: the first removes "a" here, and the second,
    // IN_MOVED_TO, adds "b" below.
    if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        const std::uint32_t child = tree_.find_child(folder_node, name);
        if (child != no_node) remove_node(child);
        return;
    }
    refresh_child(folder_node, name, (mask & (IN_CREATE | IN_MOVED_TO)) == 0);
}

// The inner loops drain the queue. The outer one goes round again after a rebuild, since changes
// made during that scan are queued by then.
void ShareIndex::take_in_events_locked() {
    alignas(inotify_event) char buffer[64 * 1024];
    try {
        for (;;) {
            for (;;) {
                const ssize_t got = ::read(inotify_fd_, buffer, sizeof buffer);
                if (got <= 0) break;
                for (ssize_t at = 0; at < got;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                    // The kernel pads the name with zero bytes up to len, and the view stops at
                    // the first of them.
                    const std::string_view name = ev->len ? std::string_view(ev->name) : "";
                    // After an overflow the rest of the queue is read but not applied, as the
                    // rebuild replaces the tree anyway.
                    if (!overflowed_ && state_ == State::ready) apply_event(ev->wd, ev->mask, name);
                    if (ev->mask & IN_Q_OVERFLOW) overflowed_ = true;
                    // Records vary in length: a 16-byte header with len 16 puts the next one 32
                    // bytes further on.
                    at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                }
            }
            if (!overflowed_ || state_ != State::ready) break;
            // Events were lost: nothing but a new walk says what the folder holds now.
            overflowed_ = false;
            rebuild_locked();
        }
    } catch (const Unwatchable& u) {
        give_up(u.error);
    }
}

// The reader runs with mutex_ held, so the tree cannot change under it; it must not keep the
// reference or views for later.
bool ShareIndex::read(const std::function<void(const NameTree&)>& reader) {
    if (state_ != State::ready) return false;
    std::lock_guard lock(mutex_);
    struct stat root {};
    // Watches follow the folder, not its path. Renaming a parent sends no event here, but the path
    // then fails or leads to another inode.
    if (::stat(folder_.c_str(), &root) != 0 || root.st_dev != root_device_ ||
        root.st_ino != root_inode_)
        state_ = State::lost;
    else
        take_in_events_locked();
    if (state_ != State::ready) return false;
    reader(tree_);
    return true;
}

// Counts a flat 32 bytes for each watch on top of the tree.
std::size_t ShareIndex::memory_bytes() {
    std::lock_guard lock(mutex_);
    return tree_.memory_bytes() + watches_.size() * 32;
}

void ShareIndex::watcher_loop() {
    for (;;) {
        pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log::error("Error watching {}: {}", folder_, std::strerror(errno));
            return;
        }
        if (fds[1].revents) return;
        // A reader may have emptied the queue since poll returned; the non-blocking read then
        // finds nothing.
        std::lock_guard lock(mutex_);
        take_in_events_locked();
        // Once the ready state is left, no event can bring it back, so the thread ends; the
        // destructor still joins it.
        if (state_ != State::ready) return;
    }
}

}  // namespace zandrel::index
