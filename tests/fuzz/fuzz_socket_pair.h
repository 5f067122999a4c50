#pragma once
// A connected pair of local stream sockets wrapped as our TcpSocket, so the code under test
// reads and writes a real socket with no network behind it.
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "net/tcp_socket.h"

namespace zandrel::fuzz {

struct SocketPair {
    net::TcpSocket ours;
    net::TcpSocket theirs;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        ours = net::TcpSocket(fds[0]);
        theirs = net::TcpSocket(fds[1]);
    }
};

// Everything the other end writes until it closes, read on a thread of its own so that a
// large reply never blocks the writer.
class Drain {
  public:
    explicit Drain(net::TcpSocket& socket)
        : thread_([this, &socket] {
              char buffer[65536];
              try {
                  socket.set_timeout(5);
                  for (;;) {
                      const auto n = socket.recv_some(buffer, sizeof buffer);
                      if (n == 0) break;
                      bytes_.append(buffer, n);
                  }
              } catch (const std::exception&) {
              }
          }) {}
    const std::string& join() {
        thread_.join();
        return bytes_;
    }

  private:
    std::string bytes_;
    std::thread thread_;
};

// Sends the log's standard-output copy away: fuzzing would spend its time printing.
inline void silence_stdout() {
    static const bool done = [] {
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        return null != nullptr;
    }();
    (void)done;
}

}  // namespace zandrel::fuzz
