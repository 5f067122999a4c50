#pragma once
// The local static-file server: serves the download folder over HTTP on 127.0.0.1, on the
// first free port of five (8000 to 8004). GET and HEAD; a file's bytes with a content type
// taken from its extension, a listing for a folder, 404 for anything missing. No request
// reads outside the download folder, whether by "..", percent-encoding or a link.
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net/tcp_socket.h"

namespace zandrel {

class StaticFileServer {
  public:
    // The folder served, asked anew for every request (the download folder may change).
    using RootFunction = std::function<std::string()>;

    // first_port 0: any free port the system picks. A connection whose client sends nothing,
    // or takes none of the reply, for connection_timeout_s is dropped (tests shorten it).
    explicit StaticFileServer(RootFunction root, int first_port = 8000,
                              double connection_timeout_s = 10.0);
    ~StaticFileServer();
    StaticFileServer(const StaticFileServer&) = delete;
    StaticFileServer& operator=(const StaticFileServer&) = delete;

    // Binds the first free port of the five, waiting one second after each busy one, and
    // starts the serving loop. Logs the outcome; returns whether the server runs.
    bool start();
    // Ends the serving loop and waits until it has ended.
    void stop();

    bool running() const { return thread_.joinable(); }
    int port() const { return port_; }

  private:
    void serve_loop();
    void serve_connection(net::TcpSocket& socket);

    RootFunction root_;
    int first_port_;
    double connection_timeout_s_;
    int port_ = 0;
    net::TcpListener listener_;
    std::thread thread_;
    std::mutex mutex_;
    net::TcpSocket* current_ = nullptr;  // the connection being served, for stop()
};

}  // namespace zandrel
