#pragma once
// One client per data folder: an exclusive lock on a file in the folder, held for the life of
// the process and released by the system however the process ends. The file is one of the
// client's own (base/own_file.h): owner-only, never opened through a link.
#include <string>

namespace zandrel {

inline constexpr const char* instance_lock_name = "zandrel.lock";

class InstanceLock {
  public:
    // Tries to take the lock of the folder ("" is the working directory).
    explicit InstanceLock(const std::string& folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Another process holds the folder. (A folder where no lock file can be made, a symbolic
    // link standing in its place among the reasons, is not busy: the client runs there
    // unguarded, as before, and logs why.)
    bool busy() const { return busy_; }

  private:
    int fd_ = -1;
    bool busy_ = false;
};

}  // namespace zandrel
