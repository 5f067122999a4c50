#pragma once
// The threads of one successful registration, a generation of the connection: the keepalive,
// the listener and the worker that answers the searches the hub asks over the connection.
// The listener is the only reader of the connection; it hands an awaited reply (the folder
// announcement's) to the thread that waits for it, queues the hub's searches for the worker
// and every other pushed message to `pushed`. A write that fails, or the server closing, is
// the connection lost, reported once to `lost` by whichever thread sees it.
//
// A registration or a disconnect retires the generation: stop(), then shut the socket (which
// wakes the listener's read and any write in progress), then join(). Only then may the object
// go: its threads use it until they end.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/server_socket.h"
#include "wire/message.h"
#include "wire/search_request_message.h"

namespace zandrel::server {

struct ConnectionTimings {
    std::chrono::milliseconds keepalive_interval = std::chrono::seconds(30);
    double listener_read_s = 1.0;
    // Between probes of a connection the server has closed, and after a failed read.
    std::chrono::milliseconds probe_pause = std::chrono::seconds(1);
    double write_timeout_s = 10.0;
};

class ConnectionThreads;

struct ConnectionEvents {
    // Whether this generation still holds the connection: registered, neither lost nor retired.
    std::function<bool()> live;
    // A pushed JSON object that neither an announcement awaits nor is a search to answer; on
    // the listener thread, or on the starting thread for the messages handed to start().
    std::function<void(ConnectionThreads& generation, const wire::Json& message)> pushed;
    std::function<void()> lost;
    wire::Json keepalive;  // the message the keepalive writes
    // The answer to a search the hub asks ({"status", "files"}); unset: none is answered.
    std::function<wire::Json(const std::string& query)> answer_search;
};

class ConnectionThreads {
  public:
    ConnectionThreads(unsigned long long id, std::shared_ptr<ServerSocket> socket,
                      ConnectionEvents events, ConnectionTimings timings);
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    unsigned long long id() const { return id_; }
    ServerSocket& socket() { return *socket_; }

    // Starts the keepalive and the search worker, hands the texts the server wrote right behind
    // its registration reply to `pushed` on this thread, then starts the listener, so that
    // they come first.
    void start(const std::vector<std::string>& pushed_behind);
    void stop();
    void join();
    bool stopped();

    // Queues a search the hub asked. Past the bound it is dropped, logged once a generation.
    void queue_server_search(wire::SearchRequest request);

    // The reply one writer waits for: await_reply() before the write (false once stopped),
    // then wait_for_reply(); forget_reply() when the write failed.
    bool await_reply();
    // The reply's bytes; empty when none came within `wait`, or the connection ended first.
    std::string wait_for_reply(std::chrono::milliseconds wait);
    void forget_reply();

  private:
    void keep_alive();
    void listen();
    void answer_searches();
    // Writes a keepalive; a failure is the connection lost.
    bool probe();
    void lose();
    // Hands bytes to a waiting writer; false when none waits.
    bool deliver_reply(const std::string& bytes);
    void end_wait_without_reply();
    // Waits for `d` or until stopped; true when stopped.
    bool pause(std::chrono::milliseconds d);
    std::optional<wire::SearchRequest> next_server_search();

    const unsigned long long id_;
    const std::shared_ptr<ServerSocket> socket_;
    const ConnectionEvents events_;
    const ConnectionTimings timings_;
    std::thread keepalive_;
    std::thread listener_;
    std::thread search_answerer_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool awaiting_reply_ = false;
    bool reply_done_ = false;
    std::string reply_;                                // empty: none came
    std::deque<wire::SearchRequest> server_searches_;  // asked by the hub, not yet answered
    bool dropped_server_search_ = false;
};

}  // namespace zandrel::server
