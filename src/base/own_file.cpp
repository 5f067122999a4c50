#include "base/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zandrel {
namespace {

constexpr mode_t own_file_mode = S_IRUSR | S_IWUSR;

// A file left readable by others before its files were kept owner-only, or by a hand that
// copied it in, is tightened the first time the client opens it. Only a regular file of our
// own: anything else is not the client's to re-mode. A failure leaves the mode as it was,
// since the content is read or written all the same.
void tighten(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) (void)::fchmod(fd, own_file_mode);
}

}  // namespace

int open_own_file(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, own_file_mode);
    if (fd < 0) {
        const int error = errno;
        throw std::system_error(error, std::generic_category(),
                                error == ELOOP ? path + " is a symbolic link, not followed" : path);
    }
    tighten(fd);
    return fd;
}

std::FILE* open_own_file_to_append(const std::string& path) {
    int fd = -1;
    try {
        fd = open_own_file(path, O_WRONLY | O_APPEND | O_CREAT);
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "ab");
    if (!file) ::close(fd);
    return file;
}

std::optional<std::string> read_own_file(const std::string& path) {
    int fd = -1;
    try {
        fd = open_own_file(path, O_RDONLY);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        throw;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), path);
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace zandrel
