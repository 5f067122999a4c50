/*
 * Turns the hub's argument list into a HubOptions, or into a text and exit status for the caller
 * to print and leave with. parse_hub_options walks the arguments once, filling a local HubOptions,
 * then checks the rules that span several options and settles the network key, through
 * read_key_file if a file was named. Bad input is thrown as std::invalid_argument, which the
 * parser turns into an error text. keys_equal stands apart from parsing and compares two keys
 * without stopping at the first difference.
 */
#include "hub_options.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zandrel::hub {
namespace {

// Printed by --help and above each error message, so it ends with a newline for either text to
// follow. A new option has to be entered here by hand.
constexpr const char* usage =
    "usage: zandrel-hub (--security-key-file FILE | --security-key KEY) [--host HOST]\n"
    "                   [--port PORT] [--peer-timeout SECONDS] [--history N]\n"
    "                   [--report-address {source,external}] [--idle-timeout SECONDS]\n"
    "                   [--register-timeout SECONDS] [--write-stall-timeout SECONDS]\n"
    "                   [--tls-cert FILE --tls-key FILE [--tls-port PORT]]\n"
    "                   [--max-connections N] [--max-per-address N]\n"
    "                   [--max-searches N] [--search-wait SECONDS]\n"
    "                   [--refusal-delay SECONDS]\n"
    "                   [--member-searches N] [--member-search-window SECONDS]\n"
    "                   [--foreign-limit N] [--foreign-window SECONDS]\n"
    "                   [--foreign-block SECONDS] [--chat-burst N] [--chat-rate LINES]\n"
    "                   [--log-file FILE [--log-max-bytes BYTES] [--log-keep N]]\n"
    "                   [--log-repeats N] [--reachability-interval SECONDS]\n"
    "                   [--connect-requests N] [--connect-window SECONDS]\n"
    "                   [--stats-interval SECONDS] [--verbose]\n";

// The leading newline leaves a blank line after the usage text. The defaults quoted here repeat
// the initialisers in HubOptions and have to be changed together with them: 10485760 for
// --log-max-bytes is 10 * 1024 * 1024.
constexpr const char* help =
    "\nThe central server of a Zandrel network: registration, users online, the public room\n"
    "with its history, named rooms, private messages and network searches.\n\n"
    "options:\n"
    "  --host HOST              address to listen on (default: 127.0.0.1; :: for every\n"
    "                           IPv6 and IPv4 address)\n"
    "  --port PORT              port to listen on, 0 for any free port (default: 8888)\n"
    "  --security-key-file FILE file holding the network key\n"
    "  --security-key KEY       the network key itself\n"
    "  --peer-timeout SECONDS   how long each peer may take to answer a search (default: 5)\n"
    "  --history N              public messages kept for newcomers, and lines kept in\n"
    "                           each named room (default: 100)\n"
    "  --report-address MODE    address reported for peers in search results: the source\n"
    "                           address of their connection (source, default) or the\n"
    "                           external address they registered (external)\n"
    "  --idle-timeout SECONDS   drop a client silent this long (default: 90)\n"
    "  --register-timeout SECONDS\n"
    "                           drop a connection that has neither registered nor asked\n"
    "                           for a search this long after it was accepted (default: 30)\n"
    "  --write-stall-timeout SECONDS\n"
    "                           drop a member that takes no byte of what it is sent\n"
    "                           this long (default: 10)\n"
    "  --tls-cert FILE          PEM certificate chain: serve TLS 1.3 (with --tls-key)\n"
    "  --tls-key FILE           PEM private key of the certificate\n"
    "  --tls-port PORT          serve TLS on this port and plain TCP on --port; without\n"
    "                           it, --port serves TLS only\n"
    "  --max-connections N      connections held at once (default: 20000)\n"
    "  --max-per-address N      connections held at once from one address (default: 64)\n"
    "  --max-searches N         searches fanned out to the peers at once (default: 8)\n"
    "  --search-wait SECONDS    how long a search past that waits before it is refused\n"
    "                           (default: 2)\n"
    "  --refusal-delay SECONDS  how long the reply to a refused search is held back\n"
    "                           (default: 1)\n"
    "  --member-searches N      searches one member may start within the window\n"
    "                           (default: 5)\n"
    "  --member-search-window SECONDS\n"
    "                           that window (default: 10)\n"
    "  --foreign-limit N        searches naming a member that the sender does not hold\n"
    "                           (unknown, or without its token from another address) that\n"
    "                           refuse the address's searches (default: 10)\n"
    "  --foreign-window SECONDS within this time (default: 10)\n"
    "  --foreign-block SECONDS  for this long (default: 60)\n"
    "  --chat-burst N           chat lines, public, private and in rooms, a member may\n"
    "                           send at once (default: 10)\n"
    "  --chat-rate LINES        lines a second after the burst (default: 1); the rest are\n"
    "                           dropped\n"
    "  --log-file FILE          write the log to this file instead of standard output\n"
    "  --log-max-bytes BYTES    rotate the log file before it passes this size: FILE\n"
    "                           becomes FILE.1, FILE.1 becomes FILE.2 ... (default: 10485760)\n"
    "  --log-keep N             rotated log files kept (default: 3)\n"
    "  --log-repeats N          lines of one kind written per second; the rest are counted\n"
    "                           in one line once that second is over (default: 5; 0: all)\n"
    "  --reachability-interval SECONDS\n"
    "                           after a registration, check that others can reach the\n"
    "                           member's port, at most once in this time (default: 60)\n"
    "  --connect-requests N     requests a member may send within the window below to have\n"
    "                           a member nobody can reach connect to it (default: 10)\n"
    "  --connect-window SECONDS the window of --connect-requests (default: 60)\n"
    "  --stats-interval SECONDS log members, messages per second, searches and queue drops\n"
    "                           this often (default: never)\n"
    "  --verbose                log every command received\n"
    "  --version                print the version and exit\n"
    "  -h, --help               print these options and exit\n";

// Cuts spaces, tabs, carriage returns and newlines from both ends only; white space inside stays.
// A key file ending in a newline thus gives the same key as one without it.
std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    const auto b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

double to_number(const std::string& name, const std::string& value) {
    char* end = nullptr;
    const double d = std::strtod(value.c_str(), &end);
    // strtod stops at the first character it cannot use, so "5s" leaves end on the s and is
    // refused. An empty string leaves end on the terminator and needs its own test. Unlike d < 0,
    // !(d >= 0) also turns away NaN.
    if (value.empty() || *end != '\0' || !(d >= 0))
        throw std::invalid_argument(fmt::format("{}: not a number: '{}'", name, value));
    return d;
}

// Reads a whole number in base 10 from low to high, both included. Callers cast the result to
// other types, and the bounds they pass keep those casts from changing the value.
long to_integer(const std::string& name, const std::string& value, long low, long high) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    // A number too big for long comes back from strtol as the largest long, which the range test
    // refuses when high is below that. For --port, 65535 passes while 65536 and -1 do not.
    if (value.empty() || *end != '\0' || n < low || n > high)
        throw std::invalid_argument(fmt::format("{}: invalid value: '{}'", name, value));
    return n;
}

}  // namespace

ParsedOptions parse_hub_options(const std::vector<std::string>& args) {
    ParsedOptions out;
    HubOptions o;
    std::string key_file;
    bool key_given = false;
    try {
        for (std::size_t i = 1; i < args.size(); ++i) {
            std::string name = args[i];
            std::optional<std::string> inline_value;
            // Only arguments starting with -- are split, and at the first =, so "--port=9000"
            // gives --port and 9000, and "--security-key=a=b" keeps a=b whole. The optional tells
            // an empty value, as in "--log-file=", from none.
            if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
                inline_value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            // Help ends the parse at once with exit_status still 0, so the required key is not
            // asked for. A bad argument placed before it is still reported first.
            if (name == "-h" || name == "--help") {
                out.text = std::string(usage) + help;
                return out;
            }
            if (name == "--verbose") {
                o.verbose = true;
                continue;
            }
            // Fetches the current option's value, either the part after = or the next argument,
            // and in the second case moves i past it. A branch that takes a value must call this
            // exactly once: a second call would swallow the following argument.
            auto value = [&]() -> std::string {
                if (inline_value) return *inline_value;
                if (i + 1 >= args.size())
                    throw std::invalid_argument(fmt::format("{}: expected one argument", name));
                return args[++i];
            };
            // Limits on connections, searches and requests start at 1, while 0 is accepted where
            // it has a meaning of its own: any free port, no history, or every log line written.
            if (name == "--host")
                o.host = value();
            else if (name == "--port")
                o.port = static_cast<int>(to_integer(name, value(), 0, 65535));
            else if (name == "--security-key")
                o.security_key = value(), key_given = true;
            else if (name == "--security-key-file")
                key_file = value(), key_given = true;
            else if (name == "--peer-timeout")
                o.peer_timeout = to_number(name, value());
            else if (name == "--history")
                o.history = static_cast<std::size_t>(to_integer(name, value(), 0, 1000000));
            else if (name == "--tls-cert")
                o.tls_cert = value();
            else if (name == "--tls-key")
                o.tls_key = value();
            else if (name == "--tls-port")
                o.tls_port = static_cast<int>(to_integer(name, value(), 0, 65535));
            else if (name == "--stats-interval")
                o.stats_interval = to_number(name, value());
            else if (name == "--max-connections")
                o.max_connections =
                    static_cast<std::size_t>(to_integer(name, value(), 1, 10000000));
            else if (name == "--max-per-address")
                o.max_per_address =
                    static_cast<std::size_t>(to_integer(name, value(), 1, 10000000));
            else if (name == "--max-searches")
                o.max_searches = static_cast<std::size_t>(to_integer(name, value(), 1, 100000));
            else if (name == "--search-wait")
                o.search_wait = to_number(name, value());
            else if (name == "--refusal-delay")
                o.refusal_delay = to_number(name, value());
            else if (name == "--member-searches")
                o.member_searches = static_cast<std::size_t>(to_integer(name, value(), 1, 1000000));
            else if (name == "--member-search-window")
                o.member_search_window = to_number(name, value());
            else if (name == "--foreign-limit")
                o.foreign_limit = static_cast<std::size_t>(to_integer(name, value(), 1, 1000000));
            else if (name == "--foreign-window")
                o.foreign_window = to_number(name, value());
            else if (name == "--foreign-block")
                o.foreign_block = to_number(name, value());
            else if (name == "--chat-burst")
                o.chat_burst = static_cast<std::size_t>(to_integer(name, value(), 1, 1000000));
            else if (name == "--chat-rate")
                o.chat_rate = to_number(name, value());
            else if (name == "--log-file")
                o.log_file = value();
            else if (name == "--log-max-bytes")
                o.log_max_bytes =
                    static_cast<std::uintmax_t>(to_integer(name, value(), 1024, 1L << 40));
            else if (name == "--log-keep")
                o.log_keep = static_cast<int>(to_integer(name, value(), 1, 100));
            else if (name == "--log-repeats")
                o.log_repeats = static_cast<std::size_t>(to_integer(name, value(), 0, 1000000));
            else if (name == "--reachability-interval")
                o.reachability_interval = to_number(name, value());
            else if (name == "--connect-requests")
                o.connect_requests =
                    static_cast<std::size_t>(to_integer(name, value(), 1, 1000000));
            else if (name == "--connect-window")
                o.connect_window = to_number(name, value());
            else if (name == "--idle-timeout")
                o.idle_timeout = to_number(name, value());
            else if (name == "--register-timeout")
                o.register_timeout = to_number(name, value());
            else if (name == "--write-stall-timeout")
                o.write_stall_timeout = to_number(name, value());
            else if (name == "--report-address") {
                const std::string mode = value();
                if (mode != "source" && mode != "external")
                    throw std::invalid_argument(
                        fmt::format("{}: invalid choice: '{}'", name, mode));
                o.report_external = mode == "external";
            } else {
                throw std::invalid_argument(fmt::format("unrecognized argument: {}", name));
            }
        }
        // Rules that involve several options wait until the loop is done, so the options may come
        // in any order. The two empty() results differ exactly when one of the pair is missing.
        if (o.tls_cert.empty() != o.tls_key.empty())
            throw std::invalid_argument("--tls-cert and --tls-key go together");
        // Tests whether the optional holds a port, not the port's value: "--tls-port 0" counts as
        // given and asks for any free port.
        if (o.tls_port && o.tls_cert.empty())
            throw std::invalid_argument("--tls-port needs --tls-cert and --tls-key");
        if (!key_given)
            throw std::invalid_argument("one of --security-key-file or --security-key is required");
        // When both key options are given, the file's key replaces the one from the command line.
        // The path is kept only in this case, so an empty security_key_file means the key did not
        // come from a file.
        if (!key_file.empty()) {
            o.security_key = read_key_file(key_file);
            o.security_key_file = key_file;
        }
        // A key from the command line gets the same trimming as one from a file, so both ways of
        // giving it agree; a key already trimmed by read_key_file passes unchanged.
        o.security_key = trim(o.security_key);
        if (o.security_key.empty()) throw std::invalid_argument("the network key is empty");
    } catch (const std::invalid_argument& e) {
        // Errors from the number helpers, the checks above and read_key_file arrive here. The
        // non-zero status makes main print the text to standard error, where help goes to standard
        // output.
        out.exit_status = 2;
        out.text = fmt::format("{}zandrel-hub: error: {}\n", usage, e.what());
        return out;
    }
    // Handed over only now, after the checks, so a caller never sees a half-filled set.
    out.options = o;
    return out;
}

// Reads the whole file and trims it, so line breaks inside the key remain part of it.
// parse_hub_options turns the exception into its error text; any other caller has to catch it.
std::string read_key_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::invalid_argument(fmt::format("cannot read key file: {}", path));
    std::ostringstream s;
    s << in.rdbuf();
    std::string key = trim(s.str());
    // An empty file and one holding only white space both end up here.
    if (key.empty()) throw std::invalid_argument("the network key is empty");
    return key;
}

bool keys_equal(const std::string& a, const std::string& b) {
    const std::size_t n = std::max(a.size(), b.size());
    // The lengths have to count on their own, since missing bytes are read as 0 below: "ab" and
    // "ab" followed by a zero byte would match in all three positions.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        // XOR is 0 only for equal bytes, and OR keeps a bit once set, so a later match cannot hide
        // an earlier mismatch: 'a' against 'b' gives 0x61 ^ 0x62 = 3, and diff stays non-zero.
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

}  // namespace zandrel::hub
