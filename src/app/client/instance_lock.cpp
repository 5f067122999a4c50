/*
 * Takes a non-blocking exclusive flock on one file in the data folder and keeps the descriptor
 * open, since closing it gives the lock up.
 */
#include "app/client/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/app_log.h"
#include "base/client_paths.h"
#include "base/own_file.h"

namespace zandrel {

InstanceLock::InstanceLock(const std::string& folder) {
    const std::string path = ClientPaths(folder).resolve(instance_lock_name);
    int fd = -1;
    try {
        fd = open_own_file(path, O_RDWR | O_CREAT);
    } catch (const std::system_error& e) {
        log::error("Could not take the data folder's lock: {}", e.what());
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read errno before close(), which may overwrite it; a failure other than EWOULDBLOCK
        // leaves busy_ false.
        busy_ = errno == EWOULDBLOCK;
        ::close(fd);
        return;
    }
    fd_ = fd;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zandrel
