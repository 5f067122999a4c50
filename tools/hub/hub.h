#pragma once
// The central server: keeps the users online with their nicknames, folders and addresses,
// relays the public room (with a history for newcomers) and private messages, and answers
// network searches by asking every registered peer.
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "hub_options.h"
#include "net/tcp_socket.h"
#include "session.h"
#include "wire/server_messages.h"

namespace zandrel::hub {

class Hub {
  public:
    explicit Hub(HubOptions options);

    // Binds the listening socket; returns the port actually bound.
    int bind();
    // Accepts connections until the process ends.
    void serve();

  private:
    void run_session(const std::shared_ptr<Session>& session);
    void handle(const std::shared_ptr<Session>& session, const wire::Json& message);
    void handle_register(const std::shared_ptr<Session>& session, const wire::Json& message);
    void handle_update_nickname(const std::shared_ptr<Session>& session, const wire::Json& message);
    void handle_send_chat(const std::shared_ptr<Session>& session, const wire::Json& message);
    void handle_private_message(const std::shared_ptr<Session>& session, const wire::Json& message);
    void handle_search(const std::shared_ptr<Session>& session, const wire::Json& message);
    void end_session(const std::shared_ptr<Session>& session);

    static void send(Session& session, const wire::Json& message);
    // Callers hold mutex_.
    void broadcast_locked(const wire::Json& message, const Session* except = nullptr);
    wire::Json user_list_locked() const;
    std::shared_ptr<Session> find_by_nickname_locked(const std::string& nickname) const;

    HubOptions options_;
    net::TcpListener listener_;
    mutable std::mutex mutex_;
    // Registered sessions by peer identity.
    std::map<std::string, std::shared_ptr<Session>> peers_;
    std::deque<wire::ChatEntry> history_;
    unsigned long long next_id_ = 1;
};

}  // namespace zandrel::hub
