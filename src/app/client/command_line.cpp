/*
 * Turns the program's arguments into settings, a help text or an error text, and leaves printing
 * and exiting to the caller. parse_command_line hands a copy of the words to getopt_long, checks
 * numbers with to_int and words its own error messages, each after usage_text. The first help
 * option or the first problem ends the parse, so nothing after it is looked at.
 */
#include "app/client/command_line.h"

#include <fmt/format.h>
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace zandrel {
namespace {

// Written by hand, not built from long_options, so a renamed option has to be changed here too.
std::string option_help() {
    return "options:\n"
           "  -h, --help            show this help message and exit\n"
           "  --version             show the version and exit\n"
           "  --headless            run without a window; zandrel ctl controls it\n"
           "  --server SERVER       Server host (default: localhost)\n"
           "  --server-port SERVER_PORT\n"
           "                        Server port (default: 8888)\n"
           "  --client-port CLIENT_PORT\n"
           "                        Client port (default: random between 40000-60000)\n"
           "\n"
           "zandrel ctl, to the client running on a data folder:\n"
           "  --data FOLDER         its data folder (default: $ZANDREL_HOME, else the working\n"
           "                        directory when a client runs there, else\n"
           "                        ~/.local/share/zandrel)\n"
           "  --json                print the reply as JSON\n"
           "  status                connection, port, UPnP, queue, shared folders\n"
           "  search QUERY          search the network; the results are numbered\n"
           "  get NUMBER            download that result of the last search\n"
           "  downloads             the download queue, with each entry's ID\n"
           "  pause ID              pause a download, keeping what arrived\n"
           "  resume ID             go on with a paused download, or retry a failed one\n"
           "  say TEXT              send a line to the public room\n";
}

// Takes decimal digits with an optional sign and blanks or tabs around them: " +80 " is 80, while
// "", "-", "8 0" and "80x" give nothing.
std::optional<int> to_int(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const std::string t = text.substr(first, last - first + 1);
    std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (i == t.size()) return std::nullopt;
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    // strtoll reports overflow through errno and does not clear it on success, so an old ERANGE
    // would make a good number fail.
    errno = 0;
    long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return std::nullopt;
    return static_cast<int>(v);
}

// getopt_long keeps global state; one parse at a time.
std::mutex getopt_mutex;

}  // namespace

// The empty {1} is padded to the width of "usage: ", the name and a blank, so the second line
// starts under the first bracket: for "zandrel", 7 + 8 = 15 columns.
std::string usage_text(const std::string& program) {
    return fmt::format(
        "usage: {0} [-h] [--version] [--headless] [--server SERVER]\n"
        "{1:{2}}[--server-port SERVER_PORT] [--client-port CLIENT_PORT]\n"
        "       {0} ctl [--data FOLDER] [--json] COMMAND [ARGUMENT...]\n",
        program, "", program.size() + 8);
}

CommandLineResult parse_command_line(const std::vector<std::string>& args) {
    const std::string program = args.empty() ? "zandrel" : args[0];
    auto error = [&](const std::string& message) {
        return CommandLineError{usage_text(program) +
                                fmt::format("{}: error: {}\n", program, message)};
    };

    // optarg points into these strings, so they must live until the parse ends. getopt skips index
    // 0, which therefore has to hold a name.
    std::vector<std::string> copies(args.begin(), args.end());
    if (copies.empty()) copies.push_back(program);
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"server", required_argument, nullptr, 's'},
        {"server-port", required_argument, nullptr, 'p'},
        {"client-port", required_argument, nullptr, 'c'},
        {nullptr, 0, nullptr, 0},
    };

    // Held until the function returns, because optarg, optopt and optind are still read after
    // getopt_long comes back.
    std::lock_guard lock(getopt_mutex);
    optind = 0;  // a full re-initialisation, so several parses in one process work
    opterr = 0;
    CommandLine result;
    const int argc = static_cast<int>(copies.size());
    for (;;) {
        // getopt moves optind past the word it reads, so the word's place is noted first for the
        // error messages.
        const int previous = optind == 0 ? 1 : optind;
        // The leading + stops at the first word that is not an option instead of moving such words
        // to the end, so the indexes into copies stay right.
        const int c = getopt_long(argc, argv.data(), "+h", long_options, nullptr);
        if (c == -1) break;
        const std::string typed = previous < argc ? copies[static_cast<std::size_t>(previous)] : "";
        switch (c) {
            case 'h':
                return CommandLineHelp{usage_text(program) +
                                       "\n|Zandrel| P2P File Explorer Client\n\n" + option_help()};
            case 's':
                result.server_host = optarg;
                break;
            case 'p':
            case 'c': {
                const auto value = to_int(optarg);
                const char* name = c == 'p' ? "--server-port" : "--client-port";
                if (!value)
                    return error(fmt::format("argument {}: invalid int value: '{}'", name, optarg));
                if (c == 'p')
                    result.server_port = *value;
                else
                    result.client_port = *value;
                break;
            }
            case ':':
            case '?':
            default: {
                const std::string name = typed.substr(0, typed.find('='));
                // A missing value leaves the option's letter in optopt, an unknown or ambiguous
                // long name leaves 0. This test must come before the prefix count, where a bare
                // --server would match --server-port as well and be called ambiguous.
                if (optopt == 's' || optopt == 'p' || optopt == 'c') {
                    const char* full = optopt == 's'   ? "--server"
                                       : optopt == 'p' ? "--server-port"
                                                       : "--client-port";
                    return error(fmt::format("argument {}: expected one argument", full));
                }
                if (name.rfind("--", 0) == 0 && name.size() > 2) {
                    // getopt answers ambiguous and unknown names alike, so the matches are counted
                    // here: --se fits --server and --server-port, --x fits none and ends as
                    // unrecognized.
                    int matches = 0;
                    std::string names;
                    for (const option* o = long_options; o->name; ++o)
                        if (std::string(o->name).rfind(name.substr(2), 0) == 0) {
                            ++matches;
                            names += std::string(names.empty() ? "" : ", ") + "--" + o->name;
                        }
                    if (matches > 1)
                        return error(
                            fmt::format("ambiguous option: {} could match {}", name, names));
                }
                return error(fmt::format("unrecognized arguments: {}", typed));
            }
        }
    }
    // The first plain word ends the loop, and everything from there on is refused together,
    // options included: "extra --help" is quoted whole and shows no help.
    if (optind < argc) {
        std::string rest;
        for (int i = optind; i < argc; ++i)
            rest += (rest.empty() ? "" : " ") + copies[static_cast<std::size_t>(i)];
        return error(fmt::format("unrecognized arguments: {}", rest));
    }
    return result;
}

}  // namespace zandrel
