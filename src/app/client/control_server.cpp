/*
 * Accepts local connections, reads one request line from each, runs the handler it names and
 * writes the reply back. A connection stays in connections_ from accept until forget, and its idle
 * timer tells whose turn it is: it runs while the other end has to act and stands still while a
 * command is at work. Only connections with a running timer can time out or be closed to make
 * room. Nothing can connect before listen() has succeeded.
 */
#include "app/client/control_server.h"

#include <sys/stat.h>

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "base/app_log.h"

namespace zandrel {
namespace {

// A request is one short line; anything longer is not ours.
constexpr qint64 max_request_bytes = 64 * 1024;

}  // namespace

ControlServer::ControlServer(std::string socket_path, std::map<std::string, Handler> handlers,
                             ControlLimits limits)
    // Qt places a name without a slash in the temporary folder; ours belongs to the data folder.
    : socket_path_(std::filesystem::absolute(socket_path).string()),
      handlers_(std::move(handlers)),
      limits_(limits) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) accept(socket);
    });
}

ControlServer::~ControlServer() {
    if (server_.isListening()) {
        // Closed first, so that nobody connects while the name is being removed. A server that
        // never listened leaves the path alone, as the socket there is not its own.
        server_.close();
        QLocalServer::removeServer(QString::fromStdString(socket_path_));
    }
}

bool ControlServer::listen() {
    const QString path = QString::fromStdString(socket_path_);
    // A socket file left by a process that died would make listen fail because the address is in
    // use.
    QLocalServer::removeServer(path);
    if (!server_.listen(path)) {
        log::error("Could not open the control socket {}: {}", socket_path_,
                   server_.errorString().toStdString());
        return false;
    }
    // Qt grants the owner rwx; a socket needs only read and write.
    ::chmod(socket_path_.c_str(), S_IRUSR | S_IWUSR);
    return true;
}

wire::Json ControlServer::success(wire::Json result) {
    return wire::Json{{"ok", true}, {"result", std::move(result)}};
}

wire::Json ControlServer::failure(const std::string& error) {
    return wire::Json{{"ok", false}, {"error", error}};
}

void ControlServer::accept(QLocalSocket* socket) {
    if (connections_.size() >= limits_.max_connections) {
        // Warned once until the last connection has gone, not for each one past the limit.
        if (!cap_reported_)
            log::warning(
                "The control socket has {} connections open; a new one takes the place of the "
                "one that waited longest, or is closed",
                limits_.max_connections);
        cap_reported_ = true;
        if (!close_longest_waiting()) {
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
    // A child of the socket, so that the timer is deleted along with it.
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(limits_.idle_timeout);
    const Connection connection{socket, idle};
    connections_.push_back(connection);
    QObject::connect(idle, &QTimer::timeout, this, [this, socket] { close_connection(socket); });
    QObject::connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        forget(socket);
        socket->deleteLater();
    });
    // Covers a socket deleted without a disconnect. By now only its address may be used, and
    // forget does no more than compare it.
    QObject::connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
    QObject::connect(socket, &QLocalSocket::readyRead, this,
                     [this, connection] { read_request(connection); });
    idle->start();
}

bool ControlServer::close_longest_waiting() {
    // Connections stand in order of arrival, so the first with a running timer is taken. With A's
    // command at work and B and C waiting, A is passed over and B is closed.
    const auto waiting = std::find_if(connections_.begin(), connections_.end(),
                                      [](const Connection& c) { return c.idle->isActive(); });
    if (waiting == connections_.end()) return false;
    close_connection(waiting->socket);
    return true;
}

void ControlServer::close_connection(QLocalSocket* socket) {
    // Forgotten first, so that the place is free at once; if abort then emits disconnected, the
    // second forget finds nothing to erase.
    forget(socket);
    socket->abort();
    socket->deleteLater();
}

void ControlServer::forget(QLocalSocket* socket) {
    std::erase_if(connections_, [socket](const Connection& c) { return c.socket == socket; });
    if (connections_.empty()) cap_reported_ = false;
}

void ControlServer::read_request(const Connection& connection) {
    QLocalSocket* socket = connection.socket;
    // One request per connection: what follows it is dropped, not gathered.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // A partial line stays in the socket's buffer until readyRead calls again. Without a line end,
    // 65536 bytes may wait there; one more closes the connection.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > max_request_bytes) close_connection(socket);
        return;
    }
    socket->setProperty("answered", true);
    // Now the other end waits on us, for as long as the command takes.
    connection.idle->stop();
    const std::string line = socket->readLine(max_request_bytes).trimmed().toStdString();
    // The reply may come when the socket and its timer are gone; the guarded pointers are null
    // then, and the reply is dropped. The flag is shared by all copies of the callback, so only
    // the first reply is written.
    QPointer<QLocalSocket> guarded(socket);
    QPointer<QTimer> idle(connection.idle);
    auto sent = std::make_shared<bool>(false);
    dispatch(line, [guarded, idle, sent](const wire::Json& reply) {
        if (*sent || !guarded) return;
        *sent = true;
        guarded->write(QByteArray::fromStdString(wire::dumps(reply) + "\n"));
        // Qt writes out what is pending before it closes, so the reply is not cut short.
        guarded->disconnectFromServer();
        // A reply that the other end leaves unread keeps the connection waiting on it again.
        if (idle && guarded->state() != QLocalSocket::UnconnectedState) idle->start();
    });
}

void ControlServer::dispatch(const std::string& line, Reply reply) {
    wire::Json request;
    try {
        request = wire::parse(line);  // names that are not UTF-8 come escaped
    } catch (const std::exception&) {
        reply(failure("Invalid request"));
        return;
    }
    std::string command;
    if (request.is_object() && request.contains("command") && request["command"].is_string())
        command = request["command"].get<std::string>();
    // A request without a usable command arrives here with an empty name and is refused as
    // unknown. This also keeps a request that is no object from the argument lookup below, as long
    // as no handler has an empty name.
    const auto handler = handlers_.find(command);
    if (handler == handlers_.end()) {
        reply(failure(fmt::format("Unknown command: {}", command)));
        return;
    }
    std::vector<std::string> arguments;
    // Arguments that are not text are skipped, not refused: ["a", 1, "b"] gives a and b.
    if (const auto it = request.find("arguments"); it != request.end() && it->is_array())
        for (const auto& a : *it)
            if (a.is_string()) arguments.push_back(a.get<std::string>());
    // A handler's exception becomes a failure reply, so that the other end is not left waiting. If
    // the handler had already replied, the sent flag drops this one.
    try {
        handler->second(arguments, reply);
    } catch (const std::exception& e) {
        log::error("Control command {} failed: {}", command, e.what());
        reply(failure(e.what()));
    }
}

}  // namespace zandrel
