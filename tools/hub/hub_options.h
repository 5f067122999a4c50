#pragma once
// Command line of zandrel-hub.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zandrel::hub {

struct HubOptions {
    std::string host = "127.0.0.1";
    int port = 8888;
    std::string security_key;
    std::string security_key_file;        // re-read on SIGHUP when the key came from a file
    double stats_interval = 0;            // seconds between stats lines; 0: none
    double peer_timeout = 5.0;            // seconds each peer gets to answer a search
    std::size_t history = 100;            // public messages kept for get_chat_history
    bool report_external = false;         // --report-address external
    double idle_timeout = 90.0;           // a registered client silent this long is dropped
    double register_timeout = 30.0;       // seconds from accept to register or search, or out
    double write_stall_timeout = 10.0;    // a member whose writes take no byte is not reading
    bool verbose = false;                 // log every command received
    std::string tls_cert;                 // PEM certificate chain; with tls_key, serves TLS 1.3
    std::string tls_key;                  // PEM private key
    std::optional<int> tls_port;          // TLS here, plain TCP on `port`; absent: TLS on `port`
    std::size_t max_connections = 20000;  // connections held at once, members or not
    std::size_t max_per_address = 64;     // connections held at once from one source address
    std::size_t max_searches = 8;         // searches fanned out to the peers at once
    double search_wait = 2.0;             // seconds a search waits for one of those
    // Seconds a refused search's reply is held back, so that a loop of searches refused at
    // once cannot turn into thousands of connections a second.
    double refusal_delay = 1.0;
    std::size_t member_searches = 5;     // searches one member may start per window
    double member_search_window = 10.0;  // seconds
    // Requests naming a member the sender does not hold: this many within the window refuse
    // the address's searches for the block time.
    std::size_t foreign_limit = 10;
    double foreign_window = 10.0;  // seconds
    double foreign_block = 60.0;   // seconds
    std::size_t chat_burst = 10;   // chat lines (public and private) a member may send at once
    double chat_rate = 1.0;        // lines a second after the burst
    std::string log_file;          // empty: the log goes to standard output
    std::uintmax_t log_max_bytes = 10u * 1024u * 1024u;  // the log file is rotated past this
    int log_keep = 3;                                    // rotated files kept: FILE.1 ...
    std::size_t log_repeats = 5;  // lines of one kind per second before the rest are counted
    // Seconds between two checks of one member's file server; each registration asks for one.
    double reachability_interval = 60.0;
    // `connect_to_me` requests one member may send per window; the rest are refused.
    std::size_t connect_requests = 10;
    double connect_window = 60.0;  // seconds
};

struct ParsedOptions {
    std::optional<HubOptions> options;  // absent: exit with `exit_status` after printing `text`
    int exit_status = 0;
    std::string text;
};

ParsedOptions parse_hub_options(const std::vector<std::string>& args);

// The network key in a file, without surrounding white space; throws std::invalid_argument
// when the file cannot be read or holds no key.
std::string read_key_file(const std::string& path);

// Whole-string, constant-time comparison, so the time taken tells nothing about the key.
bool keys_equal(const std::string& a, const std::string& b);

}  // namespace zandrel::hub
