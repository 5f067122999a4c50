#pragma once
// A search our hub asks over a member's server connection, for a member whose file server
// others cannot reach: the hub pushes `search_request`, the member answers `search_reply` on
// the same connection with what its file server would answer to `search_files`. Only a
// member whose `register` asked for reachability pushes is ever sent one.
#include <optional>
#include <string>

#include "wire/message.h"

namespace zandrel::wire {

struct SearchRequest {
    unsigned long long request_id = 0;
    std::string query;
};

// {"command": "search_request", "request_id": N, "query": "..."}
Json make_search_request(const SearchRequest& request);
// The request, or nothing when the message is not one, its id is no whole number of 0 or
// more, or its query is no text.
std::optional<SearchRequest> read_search_request(const Json& message);

// {"command": "search_reply", "request_id": N} followed by every member of `answer` (a
// `search_files` answer: `status` and `files`).
Json make_search_reply(unsigned long long request_id, const Json& answer);
// Whether the message is a `search_reply` at all, well formed or not.
bool is_search_reply(const Json& message);
// Its request id, when it is a whole number of 0 or more.
std::optional<unsigned long long> search_reply_id(const Json& message);

}  // namespace zandrel::wire
