/*
 * Takes a non-blocking exclusive flock on a file in the data folder and keeps the descriptor open,
 * since closing it gives the lock up.
 */
#include "app/client/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/client_paths.h"

namespace zandrel {

InstanceLock::InstanceLock(const std::string& folder) {
    const std::string path = ClientPaths(folder).resolve(instance_lock_name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close, which may overwrite it.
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
