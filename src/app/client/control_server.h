#pragma once
// The control socket: an owner-only Unix socket in the data folder, never a network port.
// Each connection carries one request line, a JSON object {"command": NAME, "arguments":
// [TEXT...]}, and gets one reply line, {"ok": true, "result": ...} or {"ok": false, "error":
// TEXT}; then the socket is closed. Handlers run on the thread that made the server and may
// answer later (a search does).
//
// A connection that keeps the server waiting (no request line yet, or a reply not read) is
// closed after idle_timeout, and at most max_connections are open at once: past that, a new
// one takes the place of the one that has waited longest, so an honest command still gets in
// while others are held open; when none waits (every one is being answered), the new one is
// closed at once.
#include <QLocalServer>
#include <QObject>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "wire/message.h"

class QLocalSocket;
class QTimer;

namespace zandrel {

// The socket's name in the data folder.
inline constexpr const char* control_socket_name = "zandrel.sock";

struct ControlLimits {
    std::chrono::milliseconds idle_timeout{30'000};
    std::size_t max_connections = 16;
};

class ControlServer : public QObject {
    Q_OBJECT
  public:
    // Answers the request; callable once, from the server's thread, at any later time.
    using Reply = std::function<void(const wire::Json& reply)>;
    using Handler = std::function<void(const std::vector<std::string>& arguments, Reply reply)>;

    ControlServer(std::string socket_path, std::map<std::string, Handler> handlers,
                  ControlLimits limits = {});
    ~ControlServer() override;

    // Listens, replacing a socket left behind by an earlier process (the caller holds the
    // data folder's instance lock). Logs and returns false when it cannot.
    bool listen();

    static wire::Json success(wire::Json result);
    static wire::Json failure(const std::string& error);

  private:
    struct Connection {
        QLocalSocket* socket;
        // Runs while the connection waits on its other end.
        QTimer* idle;
    };

    void accept(QLocalSocket* socket);
    // Closes the connection that has waited longest; false when none is waiting.
    bool close_longest_waiting();
    void close_connection(QLocalSocket* socket);
    void forget(QLocalSocket* socket);
    void read_request(const Connection& connection);
    void dispatch(const std::string& line, Reply reply);

    std::string socket_path_;
    std::map<std::string, Handler> handlers_;
    ControlLimits limits_;
    // Open connections in the order they came.
    std::vector<Connection> connections_;
    bool cap_reported_ = false;
    // Last, so that it goes first: the connections it owns report their end to the members above.
    QLocalServer server_;
};

}  // namespace zandrel
