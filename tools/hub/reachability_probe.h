#pragma once
// Whether others can reach a member's file server: the hub connects to the port the member
// registered, at the address its own connection came from, and asks `search_files` with an
// empty query. Any answer that parses as a JSON object counts; the files in it do not matter.
#include <asio.hpp>
#include <string>

namespace zandrel::hub {

struct ProbeResult {
    bool reachable = false;
    std::string reason;  // why not, in a few words; empty when reachable
    // The hub could not even try (it is out of descriptors): no word on the member.
    bool inconclusive = false;
};

// Connecting, asking and reading all count against `timeout_s`. Never throws.
asio::awaitable<ProbeResult> probe_file_server(std::string host, int port, double timeout_s);

}  // namespace zandrel::hub
