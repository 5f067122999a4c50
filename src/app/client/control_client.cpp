/*
 * Carries out one zandrel ctl command by asking the client that runs on the given data folder.
 * run_ctl checks the words, control_request sends them as one line of JSON over that folder's Unix
 * socket and waits for one line back, and format_reply turns the result into text. Each request
 * has its own connection, and nothing is kept between calls. The exit code is 0 when the client
 * says ok, 1 when it refuses or gives no readable answer, and 2 for a wrong command line, which is
 * caught before connecting.
 */
#include "app/client/control_client.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "app/client/control_server.h"
#include "base/client_paths.h"
#include "base/visible_text.h"
#include "connectivity/reachability_text.h"

namespace zandrel {
namespace {

using wire::Json;

// A search waits for the server's answer, which may take its whole time limit.
constexpr int ctl_timeout_ms = 60'000;

// A command added here also needs a branch in format_reply, unless its result carries a "message",
// and an exception in wants_argument if it takes no argument.
const std::set<std::string> ctl_commands{"status", "search", "get", "downloads",
                                         "pause",  "resume", "say"};

std::string usage() {
    return "usage: zandrel ctl [--data FOLDER] [--json] status | search QUERY | get NUMBER |\n"
           "                   downloads | pause ID | resume ID | say TEXT\n";
}

// Closes the socket on every way out of control_request; a negative number is a failed socket()
// and is left alone. A copy would close the same descriptor twice.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// The member, or null when the object lacks it.
const Json& member(const Json& object, const char* key) {
    // Static because a reference to it is returned. A member that is found is a reference into
    // object, which has to outlive it.
    static const Json null;
    if (!object.is_object()) return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// A value as the human output prints it. Names, paths and errors come from peers and the
// hub: their control characters (an escape sequence that clears the screen or writes the
// clipboard, a line break that starts a forged row) and bidirectional overrides are written
// out, as the chat shows them.
std::string text_of(const Json& value) {
    if (value.is_string()) return visible_text(value.get<std::string>());
    if (value.is_null()) return "";
    return visible_text(value.dump());
}

// Display width of UTF-8 text: one column per code point.
std::size_t width_of(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Bytes of the form 10xxxxxx continue a code point and are not counted: "né" has three
        // bytes and width 2.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Each column is as wide as its widest cell, with two blanks after it: a cell 12345 under "ID"
// gives the header 3 + 2 blanks. Rows must not have more cells than there are headers, since
// widths has one entry per header.
std::string table(const std::vector<std::string>& headers,
                  const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& h : headers) widths.push_back(width_of(h));
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], width_of(row[i]));
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            out += cells[i];
            // The width is the largest in its column, so the subtraction cannot wrap below zero.
            if (i + 1 < cells.size()) out += std::string(widths[i] - width_of(cells[i]) + 2, ' ');
        }
        return out + "\n";
    };
    std::string out = line(headers);
    for (const auto& row : rows) out += line(row);
    return out;
}

// keys has to follow the order of the table's headers. A missing key gives an empty cell, so later
// columns stay in place; anything but a list gives no rows, and the table is then just its
// headers.
std::vector<std::vector<std::string>> rows_of(const Json& list,
                                              const std::vector<std::string>& keys) {
    std::vector<std::vector<std::string>> rows;
    if (!list.is_array()) return rows;
    for (const Json& item : list) {
        if (!item.is_object()) continue;
        std::vector<std::string> row;
        for (const auto& key : keys) row.push_back(text_of(member(item, key.c_str())));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The hub's word on this client's port, as the UPnP indicator's tooltip says it.
std::string reachability_text(const Json& r) {
    if (!r.is_object()) return "not checked by the server";
    const Json& port = member(r, "port");
    wire::ReachabilityReport report;
    // Only a JSON true counts; a missing member or the string "true" reads as not reachable.
    report.reachable = member(r, "reachable") == true;
    report.port = port.is_number_integer() ? port.get<int>() : 0;
    const Json& reason = member(r, "reason");
    report.reason = reason.is_string() ? reason.get<std::string>() : std::string();
    return connectivity::reachability_line(report);
}

std::string status_text(const Json& s) {
    std::string queue;
    // The count goes before the status, so {"paused": 2} becomes "2 paused".
    const Json& counts = member(s, "queue");
    if (counts.is_object())
        for (const auto& [status, count] : counts.items())
            queue += fmt::format("{}{} {}", queue.empty() ? "" : ", ", count.dump(),
                                 visible_text(status));
    const Json& mapped = member(s, "upnp_mapped_port");
    std::vector<std::vector<std::string>> rows{
        {"Nickname", text_of(member(s, "nickname"))},
        {"Server", fmt::format("{} ({})", text_of(member(s, "server")),
                               member(s, "connected") == true ? "connected" : "not connected")},
        {"Client port", text_of(member(s, "client_port"))},
        {"External IP", text_of(member(s, "external_ip"))},
        {"UPnP", mapped.is_null() ? "not mapped" : "port " + mapped.dump() + " mapped"},
        {"Download folder", text_of(member(s, "download_folder"))},
        {"Transfers running", text_of(member(s, "transfers_running"))},
        {"Queue", queue.empty() ? "empty" : queue},
        {"Reachable", reachability_text(member(s, "reachability"))}};
    const Json& folders = member(s, "shared_folders");
    if (!folders.is_array() || folders.empty()) rows.push_back({"Shared folder", "none"});
    if (folders.is_array())
        for (const Json& f : folders) rows.push_back({"Shared folder", text_of(f)});
    std::string out;
    // The longest label, "Transfers running", has 17 characters, so 19 leaves at least two blanks
    // before the value.
    for (const auto& row : rows) out += fmt::format("{:<19}{}\n", row[0], row[1]);
    return out;
}

}  // namespace

// Returns the client's whole reply object, even one that reports a refusal. Nothing is returned
// when no readable object arrived, and error, if given, then says why.
std::optional<Json> control_request(const std::string& folder, const std::string& command,
                                    const std::vector<std::string>& arguments, int timeout_ms,
                                    std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<Json> {
        if (error) *error = why;
        return std::nullopt;
    };
    const std::string path = ClientPaths(folder).resolve(control_socket_name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero needs a byte too, hence >=: with Linux's 108 bytes, a path of 107 still
    // fits.
    if (path.size() >= sizeof address.sun_path) return fail("The data folder's path is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(std::strerror(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(fmt::format("No client answers on {}: {}", path, std::strerror(errno)));

    // The newline marks the request's end; JSON escapes line breaks inside strings, so an argument
    // cannot end it early.
    const std::string request =
        wire::dumps(Json{{"command", command}, {"arguments", arguments}}) + "\n";
    // Without MSG_NOSIGNAL, sending to a client that has closed the connection would end this
    // process with SIGPIPE instead of returning an error.
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return fail(fmt::format("Could not send the request: {}", std::strerror(errno)));

    // One limit for the whole reply, so a client that answers piece by piece gains no extra time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string reply;
    char buffer[4096];
    while (reply.find('\n') == std::string::npos) {
        // Worked out anew for each wait. Time that has run out is caught before poll, which would
        // take a negative timeout as no limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return fail("The client did not answer in time");
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        // What arrived before the connection closed is still parsed, so a complete object without
        // its newline is accepted.
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    try {
        // Names that are not UTF-8 come escaped, and are taken back to their bytes.
        Json parsed = wire::parse(reply.substr(0, reply.find('\n')));
        if (parsed.is_object()) return parsed;
    } catch (const std::exception&) {
    }
    return fail("The client's answer could not be read");
}

std::string format_reply(const std::string& command, const Json& result) {
    if (command == "status") return status_text(result);
    if (command == "search")
        return text_of(member(result, "status")) + "\n" +
               table({"#", "Name", "Type", "Size", "Peer", "Path"},
                     rows_of(member(result, "results"),
                             {"number", "name", "type", "size", "peer", "path"}));
    if (command == "downloads")
        return table({"ID", "Name", "Type", "Status", "Peer", "Path", "Error"},
                     rows_of(member(result, "downloads"),
                             {"id", "name", "type", "status", "peer", "path", "error"}));
    if (command == "get")
        return fmt::format("Queued {} ({})\n", text_of(member(result, "name")),
                           text_of(member(result, "id")));
    if (command == "say") return fmt::format("Sent: {}\n", text_of(member(result, "sent")));
    // pause and resume have no branch of their own and end here.
    return text_of(member(result, "message")) + "\n";
}

// --json counts only before the command: in "status --json" it is an argument, which status
// refuses, and "say --json" sends it as text. The folder comes separately, so --data is not
// recognised among the words.
int run_ctl(const std::vector<std::string>& words, const std::string& folder, std::FILE* out,
            std::FILE* err) {
    std::size_t i = 0;
    bool json = false;
    if (i < words.size() && words[i] == "--json") {
        json = true;
        ++i;
    }
    if (i >= words.size() || !ctl_commands.count(words[i])) {
        std::fputs(usage().c_str(), err);
        return 2;
    }
    const std::string command = words[i++];
    const std::vector<std::string> arguments(words.begin() + static_cast<std::ptrdiff_t>(i),
                                             words.end());
    const bool wants_argument = command != "status" && command != "downloads";
    // Equal is wrong both ways: an argument is wanted and none given, or none is wanted and some
    // are. The number is not limited, so "say hello there" sends two.
    if (wants_argument == arguments.empty()) {
        std::fputs(usage().c_str(), err);
        return 2;
    }
    std::string error;
    const auto reply = control_request(folder, command, arguments, ctl_timeout_ms, &error);
    if (!reply) {
        std::fprintf(err, "zandrel ctl: %s\n", visible_text(error).c_str());
        return 1;
    }
    const bool ok = member(*reply, "ok") == true;
    // The whole reply goes to out even when the client refused, so a script reads the refusal
    // there and from exit code 1.
    if (json) {
        std::fputs((wire::dumps_file(*reply, false) + "\n").c_str(), out);
    } else if (ok) {
        std::fputs(format_reply(command, member(*reply, "result")).c_str(), out);
    } else {
        std::fprintf(err, "zandrel ctl: %s\n", text_of(member(*reply, "error")).c_str());
    }
    return ok ? 0 : 1;
}

}  // namespace zandrel
