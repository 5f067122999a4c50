#pragma once
// What the server pushes over the connection, read and handed to the handler of its kind.
// Every member read here has its default when absent; a message of no known kind is dropped.
#include <string>
#include <vector>

#include "wire/message.h"
#include "wire/reachability_message.h"
#include "wire/reverse_connection.h"
#include "wire/room_messages.h"
#include "wire/search_request_message.h"
#include "wire/server_messages.h"

namespace zandrel::server {

class PushHandler {
  public:
    virtual ~PushHandler() = default;
    virtual void chat_message(const wire::ChatEntry& entry) = 0;
    virtual void nickname_update(const wire::NicknameUpdateResponse& response) = 0;
    // `version`: the one a hub of ours names the list by; empty when it names none.
    virtual void user_list(wire::Json users, std::string version) = 0;
    virtual void chat_history(const std::vector<wire::ChatEntry>& entries) = 0;
    virtual void user_event(const std::string& nickname, bool joined) = 0;
    virtual void private_message(const wire::ChatEntry& entry) = 0;
    // Our hub asks this client, whose port others cannot reach, to search its shares.
    virtual void search_request(wire::SearchRequest request) = 0;
    virtual void reachability(wire::ReachabilityReport report) = 0;
    // Our hub's reverse connections: a downloader waits for this client, or the hub would
    // not forward this client's own request.
    virtual void connect_request(const wire::ConnectRequest& request) = 0;
    virtual void connect_refused(const wire::ConnectRefused& refused) = 0;
    // A refusal nobody awaits: the hub dropped a chat line (too long, or past the sender's
    // rate) and says so once.
    virtual void refusal(const std::string& message) = 0;
    // Our hub's answer to a refresh that named the list this client holds.
    virtual void unchanged_user_list(const wire::Json& reply) = 0;
    // One of our hub's room pushes (wire/room_messages.h), handed on whole.
    virtual void room_push(const wire::Json& message) = 0;
};

// `message` is a JSON object that no announcement awaited.
void dispatch_push(const wire::Json& message, PushHandler& handler);

}  // namespace zandrel::server
