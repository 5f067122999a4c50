#pragma once
// The control socket: an owner-only Unix socket in the data folder, never a network port.
// Each connection carries one request line, a JSON object {"command": NAME, "arguments":
// [TEXT...]}, and gets one reply line, {"ok": true, "result": ...} or {"ok": false, "error":
// TEXT}; then the socket is closed. Handlers run on the thread that made the server and may
// answer later (a search does).
#include <QLocalServer>
#include <QObject>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "wire/message.h"

namespace zandrel {

// The socket's name in the data folder.
inline constexpr const char* control_socket_name = "zandrel.sock";

class ControlServer : public QObject {
    Q_OBJECT
  public:
    // Answers the request; callable once, from the server's thread, at any later time.
    using Reply = std::function<void(const wire::Json& reply)>;
    using Handler = std::function<void(const std::vector<std::string>& arguments, Reply reply)>;

    ControlServer(std::string socket_path, std::map<std::string, Handler> handlers);
    ~ControlServer() override;

    // Listens, replacing a socket left behind by an earlier process (the caller holds the
    // data folder's instance lock). Logs and returns false when it cannot.
    bool listen();

    static wire::Json success(wire::Json result);
    static wire::Json failure(const std::string& error);

  private:
    void serve(class QLocalSocket* socket);
    void dispatch(const std::string& line, Reply reply);

    std::string socket_path_;
    std::map<std::string, Handler> handlers_;
    QLocalServer server_;
};

}  // namespace zandrel
