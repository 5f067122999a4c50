#pragma once
// Searches asked over members' own server connections, for members whose file servers others
// cannot reach: the hub pushes `search_request` with an id of its own and waits for the
// `search_reply` naming it. Only the session asked can answer a request, once, while the
// search waits for it; every other reply is dropped. Any thread.
#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "session.h"
#include "wire/message.h"

namespace zandrel::hub {

// What one member's reply may take on the wire; 500 records of long paths fit well within it.
inline constexpr std::size_t max_connection_reply_bytes = 1024u * 1024u;

class ConnectionSearches {
  public:
    // Asks the member (`peer_id`, for the log) over its connection and waits at most
    // `timeout` for its reply: the `files` of a successful answer, or nothing.
    asio::awaitable<std::optional<wire::Json>> ask(std::shared_ptr<Session> member,
                                                   std::string peer_id, std::string query,
                                                   std::chrono::steady_clock::duration timeout);
    // A `search_reply` that `from` sent, `bytes` long on the wire. True when it answered a
    // request of the hub's to that session that still waits; anything else is dropped.
    bool deliver(const Session& from, const wire::Json& reply, std::size_t bytes);
    // The member's connection ended: the searches waiting for it go on without it now.
    void forget(const Session& member);

  private:
    struct Pending {
        explicit Pending(const asio::any_io_executor& ex) : timer(ex) {}
        asio::steady_timer timer;  // on the asker's executor; cancelled when the wait is over
        bool over = false;         // under the mutex, as `files`
        std::optional<wire::Json> files;
    };
    struct Waiting {
        unsigned long long session_id = 0;  // the one connection that may answer
        std::string peer_id;
        std::shared_ptr<Pending> pending;
    };
    // Under the mutex: ends the wait with what came.
    static void end_wait(const std::shared_ptr<Pending>& pending, std::optional<wire::Json> files);
    // Under the mutex: forgets a request that waits no more.
    void erase(unsigned long long id);

    std::mutex mutex_;
    unsigned long long next_id_ = 1;
    std::unordered_map<unsigned long long, Waiting> waiting_;
    // The requests waiting for each session, so that a member's leaving costs no scan of all.
    std::unordered_map<unsigned long long, std::vector<unsigned long long>> by_session_;
};

}  // namespace zandrel::hub
