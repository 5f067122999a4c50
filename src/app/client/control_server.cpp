/*
 * Accepts connections on a local socket and runs one handler for each request. serve waits for a
 * complete line, dispatch parses it and finds the handler by name, and the reply function made in
 * serve writes the answer and closes the connection. Everything is driven by Qt signals, so
 * requests are served only while the event loop runs.
 */
#include "app/client/control_server.h"

#include <sys/stat.h>

#include <QLocalSocket>
#include <QPointer>
#include <QVariant>
#include <filesystem>
#include <memory>

#include "core/app_log.h"

namespace zandrel {
namespace {

// A request is one short line; anything longer is not ours.
constexpr qint64 max_request_bytes = 64 * 1024;

}  // namespace

ControlServer::ControlServer(std::string socket_path, std::map<std::string, Handler> handlers)
    // Qt places a name without a slash in the temporary folder; ours belongs to the data folder.
    : socket_path_(std::filesystem::absolute(socket_path).string()),
      handlers_(std::move(handlers)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // One signal may stand for several waiting connections, so they are taken until none is left.
    QObject::connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) serve(socket);
    });
}

ControlServer::~ControlServer() {
    if (server_.isListening()) {
        server_.close();
        QLocalServer::removeServer(QString::fromStdString(socket_path_));
    }
}

bool ControlServer::listen() {
    const QString path = QString::fromStdString(socket_path_);
    // Has to come before listen, which fails when a socket file already occupies the path.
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

void ControlServer::serve(QLocalSocket* socket) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // readyRead can fire again after the request was taken; the mark makes later bytes on the
        // same connection count for nothing.
        if (socket->property("answered").toBool()) return;
        if (!socket->canReadLine()) {
            // An unfinished line waits for more data, but past 65536 bytes the connection is
            // dropped so that its buffer stops growing.
            if (socket->bytesAvailable() > max_request_bytes) socket->abort();
            return;
        }
        socket->setProperty("answered", true);
        const std::string line = socket->readLine(max_request_bytes).trimmed().toStdString();
        // Becomes null once the socket is deleted, so a late answer to a caller that has gone is
        // dropped. sent is shared because copies of the reply function must agree on whether one
        // has answered.
        QPointer<QLocalSocket> guarded(socket);
        auto sent = std::make_shared<bool>(false);
        dispatch(line, [guarded, sent](const wire::Json& reply) {
            if (*sent || !guarded) return;
            *sent = true;
            guarded->write(QByteArray::fromStdString(wire::dumps(reply) + "\n"));
            // Pending data is still written before the socket closes; abort would discard it.
            guarded->disconnectFromServer();
        });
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
    // A missing or non-text name leaves command empty and ends as an unknown command.
    if (request.is_object() && request.contains("command") && request["command"].is_string())
        command = request["command"].get<std::string>();
    const auto handler = handlers_.find(command);
    if (handler == handlers_.end()) {
        reply(failure(fmt::format("Unknown command: {}", command)));
        return;
    }
    std::vector<std::string> arguments;
    // Elements that are not text are skipped: ["a", 3, "b"] gives "a" and "b".
    if (const auto it = request.find("arguments"); it != request.end() && it->is_array())
        for (const auto& a : *it)
            if (a.is_string()) arguments.push_back(a.get<std::string>());
    // A handler that throws still gets its caller an answer. If it had already replied, the sent
    // flag drops this second one.
    try {
        handler->second(arguments, reply);
    } catch (const std::exception& e) {
        log::error("Control command {} failed: {}", command, e.what());
        reply(failure(e.what()));
    }
}

}  // namespace zandrel
