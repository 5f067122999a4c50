// What the connection does with each message the server pushes: most become signals; what
// changes the connection's own state (the nickname, the user list) runs on the UI thread.
#include <fmt/format.h>

#include <QTimer>

#include "base/app_log.h"
#include "base/cut_text.h"
#include "base/operation_guard.h"
#include "base/visible_text.h"
#include "desktop/ui_dispatch.h"
#include "server/push_dispatch.h"
#include "server/server_connection.h"

namespace zandrel::server {

using wire::Json;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Gives chat_message and chat_history the same keys; private_message builds its own object, which
// names the sender `from` instead of `nickname`.
Json chat_entry_json(const wire::ChatEntry& e) {
    return Json{{"nickname", e.nickname}, {"message", e.message}, {"timestamp", e.timestamp}};
}

}  // namespace

// On the listener thread of `generation`, or on the UI thread for the messages that came with
// the registration's reply.
class ServerConnection::Pushes final : public PushHandler {
  public:
    // Only references are kept, and dispatch() makes one handler on the stack for each message. A
    // closure handed to the UI thread can run after that handler is gone, so it captures the
    // connection and copies of the data, not `this`.
    Pushes(ServerConnection& connection, ConnectionThreads& generation)
        : c_(connection), generation_(generation) {}

    void chat_message(const wire::ChatEntry& entry) override {
        // Own messages were shown when they were sent.
        if (entry.nickname != c_.own_nickname())
            Q_EMIT c_.chat_message_received(chat_entry_json(entry));
    }

    void nickname_update(const wire::NicknameUpdateResponse& r) override {
        auto& c = c_;
        if (r.status != "success") {
            // The second signal repeats the nickname still held, so that an entry showing the
            // refused one goes back. It reads state_.nickname inside the closure because that
            // field belongs to the UI thread.
            ui_dispatch(&c, guarded("nickname_update_response", [&c, r] {
                Q_EMIT c.system_message(q(fmt::format("Failed to update nickname: {}", r.message)));
                Q_EMIT c.nickname_entry_changed(q(c.state_.nickname));
            }));
            return;
        }
        // Runs at once on the calling thread, while state_.nickname waits for the closure below,
        // since only the UI thread may write it.
        c.adopt_nickname(r.new_nickname);
        ui_dispatch(&c, guarded("nickname_update_response", [&c, r] {
            c.state_.nickname = r.new_nickname;
            Q_EMIT c.nickname_entry_changed(q(r.new_nickname));
            Q_EMIT c.title_nickname_changed(q(r.new_nickname));
            // When saving fails, the new nickname and both signals above stand; only the chat line
            // and the refresh are skipped.
            if (!c.save_settings_for("nickname_update_response")) return;
            Q_EMIT c.system_message(
                q(fmt::format("Nickname changed from {} to {}", r.old_nickname, r.new_nickname)));
            c.refresh_users_list();
        }));
    }

    void user_list(Json users, std::string version) override {
        auto& c = c_;
        ui_dispatch(
            &c, guarded("update_users_list", [&c, users = std::move(users),
                                              version = std::move(version), id = generation_.id()] {
                // Checked when the closure runs, not when it is queued: a reconnect in between
                // makes this list stale, and it must reach neither the cache nor the view. The id
                // is copied because the generation itself may not outlive the wait.
                if (!c.is_current(id)) return;
                c.user_lists_.applied(users, version);
                c.update_users_list(users);
            }));
    }

    void chat_history(const std::vector<wire::ChatEntry>& entries) override {
        // Starts as an array so that a history without entries still emits `[]` and not null.
        Json messages = Json::array();
        for (const auto& e : entries) messages.push_back(chat_entry_json(e));
        Q_EMIT c_.chat_history_received(messages);
    }

    void user_event(const std::string& nickname, bool joined) override {
        auto& c = c_;
        Q_EMIT c.system_message(
            q(fmt::format("{} {} the chat", nickname, joined ? "joined" : "left")));
        if (joined) Q_EMIT c.user_joined(q(nickname));
        // A Qt timer fires only in a thread that runs an event loop, so it is started from the UI
        // thread. Each event schedules its own refresh 100 ms later; several in a row are not
        // merged.
        ui_dispatch(&c, [&c] {
            QTimer::singleShot(100, &c,
                               guarded("refresh_users_list", [&c] { c.refresh_users_list(); }));
        });
    }

    void private_message(const wire::ChatEntry& e) override {
        Q_EMIT c_.private_message_received(
            Json{{"from", e.nickname}, {"message", e.message}, {"timestamp", e.timestamp}});
    }

    void search_request(wire::SearchRequest request) override {
        generation_.queue_server_search(std::move(request));
    }

    void reachability(wire::ReachabilityReport report) override {
        // Logged before the report is moved into the connection below, which would leave `reason`
        // empty or unspecified.
        log::info("Server checked port {}: {}", report.port,
                  report.reachable ? std::string("others can download from you")
                                   : visible_text(report.reason));
        {
            // The report and the generation it belongs to change under one lock, so a reader
            // holding it sees a matching pair. The signal follows after the lock is released, so a
            // directly connected slot can take the mutex without deadlock.
            std::lock_guard lock(c_.reachability_mutex_);
            c_.reachability_generation_ = generation_.id();
            c_.reachability_ = std::move(report);
        }
        Q_EMIT c_.reachability_changed();
    }

    void connect_request(const wire::ConnectRequest& request) override {
        Q_EMIT c_.connect_requested(request.address, request.port, request.token);
    }

    void connect_refused(const wire::ConnectRefused& refused) override {
        // A refusal that names no retry time is passed on as 0.
        Q_EMIT c_.connect_refused(refused.token, refused.message, refused.retry_after.value_or(0));
    }

    void refusal(const std::string& message) override {
        Q_EMIT c_.system_message(q(fmt::format("Server refused: {}", cut_text(message))));
    }

    void unchanged_user_list(const Json& reply) override {
        auto& c = c_;
        ui_dispatch(&c, guarded("update_users_list", [&c, reply, id = generation_.id()] {
            // As with a full list, a reply from an earlier generation is dropped. If the cache
            // returns nothing because the versions differ, the view keeps what it shows.
            if (!c.is_current(id)) return;
            if (auto users = c.user_lists_.unchanged(reply)) c.update_users_list(*users);
        }));
    }

    void room_push(const Json& message) override {
        // A hub that offered no rooms has none to tell of.
        if (c_.rooms_offered()) Q_EMIT c_.room_pushed(message);
    }

  private:
    ServerConnection& c_;
    ConnectionThreads& generation_;
};

// `generation` must be the one the message arrived on: its id is what the queued closures compare
// with the current one.
void ServerConnection::dispatch(ConnectionThreads& generation, const Json& message) {
    Pushes handler(*this, generation);
    dispatch_push(message, handler);
}

}  // namespace zandrel::server
