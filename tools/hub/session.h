#pragma once
// One client connection to the hub. Outgoing messages go through a queue drained by a writer
// thread of the session's own, so a client that stops reading stalls nobody else; when its
// queue grows past the limit the session is closed.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/tcp_socket.h"

namespace zandrel::hub {

class Session {
  public:
    Session(net::TcpSocket socket, std::string source_ip, unsigned long long id);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    net::TcpSocket& socket() { return socket_; }
    const std::string& source_ip() const { return source_ip_; }
    unsigned long long id() const { return id_; }

    // Queues bytes for the writer; drops the session when too much is waiting.
    void send(std::string bytes);
    // Ends the connection: wakes the reader and the writer. Safe from any thread.
    void close();
    bool closed() const;
    // Waits for the writer to finish what is queued (bounded by the socket's write time-out).
    void finish();

    // Registration, guarded by the hub's lock.
    bool registered = false;
    std::string peer_id;
    std::string nickname;
    int port = 0;
    std::string external_ip;
    std::vector<std::string> folders;

  private:
    void write_loop();

    net::TcpSocket socket_;
    std::string source_ip_;
    unsigned long long id_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    bool closing_ = false;
    bool finishing_ = false;
    std::thread writer_;
};

}  // namespace zandrel::hub
