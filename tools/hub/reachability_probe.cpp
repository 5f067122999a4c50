/*
 * Connects to a file server, sends one search request and gathers the answer until it is complete,
 * the peer closes or a limit is hit, then judges whether it is a JSON object. Socket errors come
 * back as codes, not exceptions, and each becomes a ProbeResult with a reason. One timed attempt
 * owns the socket and covers all the steps.
 */
#include "reachability_probe.h"

#include <cerrno>
#include <memory>

#include "timed_attempt.h"
#include "wire/message.h"
#include "wire/receive.h"

namespace zandrel::hub {
namespace {

using tcp = asio::ip::tcp;

// An empty query matches every shared item; a peer answers with the first 500, a few hundred
// kilobytes with long paths. Past this, the answer is not gathered further.
constexpr std::size_t max_answer_bytes = 1024u * 1024u;
constexpr std::size_t read_piece = 4096;

std::string reason_for(const std::error_code& error) {
    if (error == asio::error::connection_refused) return "connection refused";
    if (error == asio::error::host_unreachable || error == asio::error::network_unreachable)
        return "no route to this address";
    return error.message();
}

}  // namespace

// The host is taken by value because the coroutine outlives the full expression that calls it.
asio::awaitable<ProbeResult> probe_file_server(std::string host, int port, double timeout_s) {
    const auto ex = co_await asio::this_coro::executor;
    const auto attempt =
        start_timed_attempt(ex, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(timeout_s)));
    // Each way out after this point passes through here, so the attempt is ended every time. A
    // timeout overrides the result passed in, even a success or an inconclusive one.
    const auto finish = [&](ProbeResult r) {
        attempt->end();
        if (attempt->timed_out) r = {false, "no answer in time", false};
        return r;
    };

    std::error_code error;
    // Parses a literal IPv4 or IPv6 address; no name is looked up.
    asio::ip::address address = asio::ip::make_address(host, error);
    if (error) co_return finish({false, "the member's address is unknown"});
    tcp::socket& socket = attempt->socket;
    co_await socket.async_connect(tcp::endpoint(address, static_cast<unsigned short>(port)),
                                  asio::redirect_error(asio::use_awaitable, error));
    // The first is this process's own limit, ENFILE the whole system's. Both concern the hub, so
    // the result is inconclusive rather than a verdict on the member.
    if (error == asio::error::no_descriptors || error.value() == ENFILE)
        co_return finish({false, "the hub has no descriptor free", true});
    if (error) co_return finish({false, reason_for(error)});
    const std::string request = wire::dumps(wire::Json{{"command", "search_files"}, {"query", ""}});
    co_await asio::async_write(socket, asio::buffer(request),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return finish({false, reason_for(error)});
    std::string data;
    char buffer[read_piece];
    for (;;) {
        const std::size_t n = co_await socket.async_read_some(
            asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        data.append(buffer, n);
        // A peer that closes ends its answer that way; what was gathered so far is still judged
        // below.
        if (error == asio::error::eof) break;
        if (error) co_return finish({false, reason_for(error)});
        // Tested after each piece, so at most 1048576 + 4096 = 1052672 bytes are ever held.
        if (data.size() > max_answer_bytes) co_return finish({false, "the answer was too long"});
        // Ends the reading without waiting for the peer to close, which it may not do before the
        // timeout.
        if (wire::is_complete_message(wire::decode_text(data))) break;
    }
    try {
        const auto answer = wire::decode_message(data);
        // An answer that parses to something else, such as an array, falls through to the refusal
        // below, as does one that fails to parse.
        if (answer && answer->is_object()) co_return finish({true, {}});
    } catch (const wire::Json::parse_error&) {
    }
    co_return finish({false, "the answer was not understood"});
}

}  // namespace zandrel::hub
