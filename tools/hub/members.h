#pragma once
// Who is connected and who is a member: the connections held (capped in all and per source
// address), the registered sessions by peer identity and by folded nickname, and the writing
// of one message to them all. Owned by the hub's state strand.
#include <asio.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fan_out.h"
#include "session.h"

namespace zandrel::hub {

class Members {
  public:
    using Connections = std::unordered_map<unsigned long long, std::shared_ptr<Session>>;
    using Registered = std::map<std::string, std::shared_ptr<Session>>;

    Members(asio::io_context& io, std::size_t max_connections, std::size_t max_per_address)
        : io_(io), max_connections_(max_connections), max_per_address_(max_per_address) {}

    // Holds a new connection, unless a cap is reached (logged at most once a second).
    bool admit(const std::shared_ptr<Session>& session);
    // The connection ended; true when it was held.
    bool drop(const Session& session);
    const Connections& connections() const { return connections_; }

    // Registered, by peer identity.
    const Registered& registered() const { return registered_; }
    std::shared_ptr<Session> with_identity(const std::string& peer_id) const;
    // The member whose nickname is this one in any case or width.
    std::shared_ptr<Session> holding_name(const std::string& nickname) const;
    // The member of exactly this nickname.
    std::shared_ptr<Session> named(const std::string& nickname) const;
    // Enters a registered session under its identity and nickname.
    void enter(const std::shared_ptr<Session>& session);
    void rename(const std::shared_ptr<Session>& session, const std::string& nickname);
    // Takes a member out of the lookups (when it leaves or another session replaces it).
    void forget(const Session& session);

    // Sends each member what `chunk_for` gives it: queued here in order, written on the pool's
    // threads in groups.
    void fan_out(const ChunkFor& chunk_for);
    // The same for a few members (a room's), each but `except` given the whole of `bytes`.
    void fan_out_to(const std::vector<std::shared_ptr<Session>>& sessions, const Bytes& bytes,
                    const Session* except = nullptr);

  private:
    // Queues what `chunk_for` gives each session (`session_of` an item of `sessions`) and hands
    // the flushes over in groups.
    template <typename Sessions, typename SessionOf>
    void queue_and_flush(const Sessions& sessions, SessionOf session_of, const ChunkFor& chunk_for);

    asio::io_context& io_;
    std::size_t max_connections_;
    std::size_t max_per_address_;
    Connections connections_;
    std::unordered_map<std::string, std::size_t> per_address_;  // connections held per source
    Registered registered_;
    std::unordered_map<std::string, std::shared_ptr<Session>> by_name_;  // by folded name
    std::chrono::steady_clock::time_point last_refusal_log_{};
};

}  // namespace zandrel::hub
