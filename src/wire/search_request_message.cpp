/*
 * Writes and reads the pair of messages that carry a search to a member and its answer back. The
 * request id ties them together: the answering side takes it from read_search_request and hands it
 * to make_search_reply, and search_reply_id recovers it on return.
 */
#include "wire/search_request_message.h"

namespace zandrel::wire {
namespace {

std::optional<unsigned long long> request_id_of(const Json& m) {
    const auto id = m.find("request_id");
    // Ids such as -1, 1.5 or "7" give nothing.
    if (id == m.end() || !id->is_number_unsigned()) return std::nullopt;
    return id->get<unsigned long long>();
}

bool command_is(const Json& m, const char* command) {
    if (!m.is_object()) return false;
    const auto it = m.find("command");
    return it != m.end() && *it == command;
}

}  // namespace

Json make_search_request(const SearchRequest& request) {
    return Json{{"command", "search_request"},
                {"request_id", request.request_id},
                {"query", request.query}};
}

std::optional<SearchRequest> read_search_request(const Json& m) {
    if (!command_is(m, "search_request")) return std::nullopt;
    const auto id = request_id_of(m);
    const auto query = m.find("query");
    if (!id || query == m.end() || !query->is_string()) return std::nullopt;
    return SearchRequest{*id, query->get<std::string>()};
}

Json make_search_reply(unsigned long long request_id, const Json& answer) {
    Json m{{"command", "search_reply"}, {"request_id", request_id}};
    for (const auto& [key, value] : answer.items())
        if (key != "command" && key != "request_id") m[key] = value;
    return m;
}

bool is_search_reply(const Json& m) { return command_is(m, "search_reply"); }

std::optional<unsigned long long> search_reply_id(const Json& m) {
    if (!is_search_reply(m)) return std::nullopt;
    return request_id_of(m);
}

}  // namespace zandrel::wire
