/*
 * Sorts one pushed JSON object by kind, reads it into its typed form and calls the matching
 * handler method on the caller's thread. The base protocol's kinds are decided first by a single
 * classification; what it calls other goes through a chain of tests in which the first match ends
 * the search. A message that matches nothing is dropped without a log line.
 */
#include "server/push_dispatch.h"

#include "server/user_list_cache.h"

namespace zandrel::server {

using wire::PushedKind;

namespace {

// The messages of our own hub, each tested after every message of the base protocol.
void dispatch_extension(const wire::Json& m, PushHandler& handler) {
    // A request of the hub's, never the reply to one of ours.
    if (auto request = wire::read_search_request(m)) return handler.search_request(*request);
    if (auto report = wire::read_reachability(m)) return handler.reachability(*report);
    if (auto request = wire::read_connect_request(m)) return handler.connect_request(*request);
    if (auto refused = wire::read_connect_refused(m)) return handler.connect_refused(*refused);
    if (wire::classify_room_push(m)) return handler.room_push(m);
    // A status reply that reaches this point had no waiter. Only an error with a text is passed
    // on; a success, or an error without a message, ends here.
    if (wire::is_awaited_reply(m)) {
        const auto r = wire::read_status_reply(m);
        if (r.status == "error" && r.has_message) handler.refusal(r.message);
        return;
    }
    if (UserListCache::is_unchanged_reply(m)) handler.unchanged_user_list(m);
}

}  // namespace

void dispatch_push(const wire::Json& m, PushHandler& handler) {
    switch (wire::classify_pushed(m)) {
        case PushedKind::chat_message:
            return handler.chat_message(wire::read_chat_message(m));
        case PushedKind::nickname_update_response:
            return handler.nickname_update(wire::read_nickname_update_response(m));
        case PushedKind::user_list:
            return handler.user_list(wire::read_users(m), UserListCache::version_of(m));
        case PushedKind::chat_history:
            return handler.chat_history(wire::read_chat_history(m));
        case PushedKind::user_joined:
            return handler.user_event(wire::read_user_event_nickname(m), true);
        case PushedKind::user_left:
            return handler.user_event(wire::read_user_event_nickname(m), false);
        case PushedKind::private_message:
            return handler.private_message(wire::read_private_message(m));
        // The extension tests run only for what the base protocol does not know, so they cannot
        // take over one of its kinds.
        case PushedKind::other:
            return dispatch_extension(m, handler);
    }
}

}  // namespace zandrel::server
