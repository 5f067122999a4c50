#pragma once
// Asks a peer's file server for its user's info ({"command": "user_info"}) on a worker
// thread, connecting as a download does (through a reverse connection for a member nobody can
// reach), and reads the one bare reply, bounded in size and time. A peer built to the base
// protocol answers {"error": "Unknown command"} or closes: the outcome then says that its
// client does not offer user info.
//
// Threads: fetch() and stop() on the UI thread; each request runs on a thread of its own and
// hands its outcome to the UI thread. The lock guards the running requests; their connections
// are kept in sockets_, where stop() shuts them down.
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "downloads/peer_addresses.h"
#include "downloads/transfer_sockets.h"

namespace zandrel::downloads {
class PeerRoute;
}

namespace zandrel::people {

struct UserInfo {
    std::string description;  // as the peer sent it, cut to 4 KiB; not yet made visible
    std::uint64_t shared_files = 0;
    std::uint64_t shared_folders = 0;
    std::uint64_t shared_size = 0;
    std::uint64_t uploads_running = 0;
    std::string client;
    std::string version;
};

// The info, or the text that says why there is none.
struct UserInfoOutcome {
    std::optional<UserInfo> info;
    std::string error;
};

inline constexpr std::size_t max_user_info_reply_bytes = 64 * 1024;
inline constexpr double default_user_info_timeout_s = 10.0;

// "{nickname}'s client does not offer user info"
std::string no_user_info_text(const std::string& nickname);

// What a reply says; an empty reply is a peer that closed without one.
UserInfoOutcome read_user_info_reply(const std::string& nickname, const std::string& reply);

class UserInfoFetcher : public QObject {
    Q_OBJECT
  public:
    // At most this many requests run at once; a further one is answered at once with a text.
    static constexpr std::size_t max_running = 8;

    // Connects through the route when there is one, else directly.
    explicit UserInfoFetcher(downloads::PeerRoute* route = nullptr,
                             double timeout_s = default_user_info_timeout_s,
                             QObject* parent = nullptr);
    ~UserInfoFetcher() override;

    // Calls done(outcome) on the UI thread once the peer has answered, unless receiver is gone
    // by then.
    void fetch(const std::string& nickname, const downloads::PeerAddresses& peer, QObject* receiver,
               std::function<void(const UserInfoOutcome&)> done);
    // Wakes every request and joins its thread.
    void stop();

  private:
    struct Request {
        std::thread thread;
        bool done = false;
    };
    UserInfoOutcome run(const std::string& nickname, const downloads::PeerAddresses& peer);
    void reap_finished();

    downloads::PeerRoute* route_;
    double timeout_s_;
    downloads::TransferSockets sockets_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::list<std::unique_ptr<Request>> requests_;
};

}  // namespace zandrel::people
