/*
 * Serves the files below one folder over HTTP/1.0 on the local machine, from a single background
 * thread. start() binds a port and launches serve_loop, which accepts a connection, hands it to
 * serve_connection and closes it before taking the next. A request is parsed, its path is resolved
 * below the root, and the answer is a file, a folder listing, a redirect or an error page. The
 * mutex covers current_, through which stop() can interrupt the connection being served.
 */
#include "static_server/static_file_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMimeDatabase>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/app_log.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;

// Number of ports tried in a row: a first port of 8000 gives 8000 to 8004.
constexpr int attempts = 5;
// Tested before each read of up to 4096 bytes, so a head can reach 69632 bytes before it is
// refused.
constexpr std::size_t max_head_bytes = 64 * 1024;
// Connections are served one at a time, so a burst waits in the listen queue: with a short
// queue the system drops the handshakes of a burst and those connections hang until they time
// out.
constexpr int listen_backlog = 4096;

// Both forms of the path are needed: the decoded one finds the file and titles the listing, the
// raw one is sent back in a redirect, where it must stay encoded.
struct Request {
    std::string method;
    std::string path;  // percent-decoded, without query or fragment
    std::string raw_path;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%2F" gives 2 * 16 + 15 = 47, a slash. A percent sign without two hex digits after it is kept as
// it stands, and a plus sign is not turned into a space.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    for (char ch : text) {
        // The character functions need an unsigned value; a plain char above 127 may be negative.
        // Bytes are encoded one by one, so a UTF-8 "é" becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/')
            out.push_back(ch);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Quotes are escaped too, because the result is also placed inside a quoted href attribute.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Reads up to the blank line that ends the head, or until the peer stops sending, and uses the
// first line alone. Nothing is returned when the head is too long or that line has no space. A
// line without a second space, such as "GET /a", is accepted.
std::optional<Request> read_request(net::TcpSocket& socket) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
        if (head.size() > max_head_bytes) return std::nullopt;
        const std::size_t n = socket.recv_some(buffer, sizeof buffer);
        if (n == 0) break;
        head.append(buffer, n);
    }
    const auto line_end = head.find_first_of("\r\n");
    const std::string line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    if (sp1 == std::string::npos) return std::nullopt;
    const auto sp2 = line.find(' ', sp1 + 1);
    Request r;
    r.method = line.substr(0, sp1);
    std::string target =
        line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    // Cut before decoding, so an encoded "%3F" stays part of the file name instead of starting a
    // query.
    target = target.substr(0, target.find_first_of("?#"));
    if (target.rfind("http://", 0) == 0) {
        const auto slash = target.find('/', 7);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    r.raw_path = target;
    r.path = percent_decode(target);
    return r;
}

// `extra` holds complete header lines, each ending in "\r\n", since it is inserted directly before
// the Connection line.
std::string response_head(int status, const char* reason, const std::string& type,
                          std::uint64_t length, const std::string& extra = {}) {
    return fmt::format(
        "HTTP/1.0 {} {}\r\nServer: Zandrel\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}"
        "Connection: close\r\n\r\n",
        status, reason, type, length, extra);
}

std::string error_page(int status, const char* reason) {
    return fmt::format(
        "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Error response</title>\n</head>\n<body>\n<h1>Error response</h1>\n"
        "<p>Error code: {}</p>\n<p>Message: {}.</p>\n</body>\n</html>\n",
        status, reason);
}

// `request` is null when the head could not be parsed. A HEAD request gets the length of the page
// but not the page.
void send_error(net::TcpSocket& socket, const Request* request, int status, const char* reason) {
    const std::string body = error_page(status, reason);
    socket.send_all(response_head(status, reason, "text/html;charset=utf-8", body.size()));
    if (!request || request->method != "HEAD") socket.send_all(body);
}

// Compares whole path components, so "/srv/share2" does not count as inside "/srv/share" although
// the text begins alike. Both paths must already have their links resolved.
bool is_inside(const fs::path& real, const fs::path& real_root) {
    auto r = real_root.begin();
    auto p = real.begin();
    for (; r != real_root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator on the root
        if (p == real.end() || *p != *r) return false;
    }
    return true;
}

// The file or folder a request names, with links resolved; nothing when it is missing or
// lies outside the root.
std::optional<fs::path> resolve_target(const std::string& root, const std::string& path) {
    // A decoded "%00" would end the name early in the system calls.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    fs::path target = real_root;
    std::size_t start = 0;
    // Walks the parts between slashes: "/a//b" yields "", "a", "", "b", and the empty ones are
    // skipped. The last part ends at path.size(), after which start passes the end and the loop
    // stops.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        // Refused outright, even where the path would lead back below the root.
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") target /= part;
        start = end + 1;
    }
    // Resolving the finished path fails for a missing file and reveals where links lead, which is
    // why the check against the root comes after it.
    const fs::path real = fs::canonical(target, ec);
    if (ec || !is_inside(real, real_root)) return std::nullopt;
    return real;
}

std::string content_type(const fs::path& file) {
    static const QMimeDatabase database;
    // Judged by the file name alone; the content is not read.
    const auto type = database.mimeTypeForFile(QString::fromStdString(file.filename().string()),
                                               QMimeDatabase::MatchExtension);
    if (type.isDefault()) return "application/octet-stream";
    return type.name().toStdString();
}

std::string listing_page(const fs::path& folder, const fs::path& real_root,
                         const std::string& display_path) {
    struct Item {
        std::string key, name, href;
    };
    std::vector<Item> items;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        std::string shown = name, href = percent_encode(name);
        const bool link = entry.is_symlink(ec);
        if (link) {
            const auto real = fs::canonical(entry.path(), ec);
            // A link whose target cannot be resolved is left out as well.
            if (ec || !is_inside(real, real_root)) continue;  // not served, so not listed
        }
        if (entry.is_directory(ec)) {
            shown += "/";
            href += "/";
        }
        // The mark appears in the shown name but not in the href, so a linked folder reads
        // "name/@" and still links to "name/".
        if (link) shown += "@";
        // Sorting uses the lower-cased bare name, so the added marks do not affect the order.
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        items.push_back({std::move(key), std::move(shown), std::move(href)});
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.key < b.key; });
    const std::string title = "Directory listing for " + html_escape(display_path);
    std::string page = fmt::format(
        "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>{0}</title>\n</head>\n<body>\n<h1>{0}</h1>\n<hr>\n<ul>\n",
        title);
    for (const auto& item : items)
        page += fmt::format("<li><a href=\"{}\">{}</a></li>\n", html_escape(item.href),
                            html_escape(item.name));
    page += "</ul>\n<hr>\n</body>\n</html>\n";
    return page;
}

// Sends at most 1 MiB per call, so a file of 2.5 MiB takes at least three. The loop relies on
// send_file_piece moving offset forward by what was sent.
void send_file_body(net::TcpSocket& socket, int fd, std::uint64_t size) {
    std::int64_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < size) {
        const auto left = static_cast<std::size_t>(
            std::min<std::uint64_t>(size - static_cast<std::uint64_t>(offset), 1u << 20));
        if (socket.send_file_piece(fd, offset, left) == 0) return;  // the file shrank
    }
}

// Writing to a connection the client has closed then gives an error on that call instead of a
// signal that would end the process. The mask applies to the calling thread, so serve_loop sets it
// itself.
void block_sigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

StaticFileServer::StaticFileServer(RootFunction root, int first_port, double connection_timeout_s)
    : root_(std::move(root)),
      first_port_(first_port),
      connection_timeout_s_(connection_timeout_s) {}

// Destroying a std::thread that is still joinable would terminate the process, so the thread is
// joined first.
StaticFileServer::~StaticFileServer() { stop(); }

// Blocks the caller while ports are busy: one second after each failed try but the last, so up to
// four seconds of waiting before it gives up.
bool StaticFileServer::start() {
    if (running()) return true;
    std::string last_error;
    for (int i = 0; i < attempts; ++i) {
        // A first port of 0 lets the system pick any free port (tests run many clients).
        const int port = first_port_ == 0 ? 0 : first_port_ + i;
        try {
            listener_ = net::TcpListener::bind("127.0.0.1", port, listen_backlog);
            // Read back from the listener, because with port 0 the number is known only after
            // binding.
            port_ = listener_.port();
            thread_ = std::thread([this] { serve_loop(); });
            log::info("HTTP server started on port {}", port_);
            return true;
        } catch (const std::exception& e) {
            last_error = e.what();
            if (i + 1 < attempts) {
                log::info("Port {} busy, trying next port...", port);
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
    }
    log::error("Failed to start HTTP server after {} attempts: {}", attempts, last_error);
    return false;
}

// Shutting down the listener and the current socket wakes a thread blocked in accept or in a
// transfer. The join happens outside the lock because serve_loop takes the same mutex to clear
// current_. The listener is closed last, when the thread no longer uses it.
void StaticFileServer::stop() {
    {
        std::lock_guard lock(mutex_);
        listener_.shutdown();
        if (current_) current_->shutdown_both();
    }
    if (thread_.joinable()) thread_.join();
    listener_.close();
    port_ = 0;
}

void StaticFileServer::serve_loop() {
    block_sigpipe();
    for (;;) {
        net::TcpSocket socket;
        try {
            socket = listener_.accept();
        } catch (const net::NetError&) {
            return;  // the listener was shut down
        }
        {
            std::lock_guard lock(mutex_);
            current_ = &socket;
        }
        try {
            // One stalled client would otherwise hold up the connections waiting behind it.
            socket.set_timeout(connection_timeout_s_);
            serve_connection(socket);
        } catch (const std::exception&) {
            // A client that went away or stalled; nothing to report.
        }
        // Clearing the pointer and closing the socket under one lock means stop() cannot reach a
        // socket that is already closed.
        std::lock_guard lock(mutex_);
        current_ = nullptr;
        socket.close();
    }
}

void StaticFileServer::serve_connection(net::TcpSocket& socket) {
    const auto request = read_request(socket);
    if (!request) return send_error(socket, nullptr, 400, "Bad request");
    if (request->method != "GET" && request->method != "HEAD")
        return send_error(socket, &*request, 501, "Unsupported method");
    const bool head_only = request->method == "HEAD";

    // Asked anew for each request that gets this far, so a changed root applies without a restart.
    const std::string root = root_();
    const auto target = resolve_target(root, request->path);
    std::error_code ec;
    if (!target) return send_error(socket, &*request, 404, "File not found");

    if (fs::is_directory(*target, ec)) {
        // The listing's links are relative: from "/music" a browser would resolve "a.mp3" to
        // "/a.mp3", from "/music/" to "/music/a.mp3". The redirect adds the missing slash.
        if (request->raw_path.empty() || request->raw_path.back() != '/') {
            const std::string location = request->raw_path + "/";
            socket.send_all(response_head(301, "Moved Permanently", "text/html;charset=utf-8", 0,
                                          "Location: " + location + "\r\n"));
            return;
        }
        const std::string page = listing_page(*target, fs::canonical(root, ec), request->path);
        socket.send_all(response_head(200, "OK", "text/html; charset=utf-8", page.size()));
        if (!head_only) socket.send_all(page);
        return;
    }

    // Without O_NONBLOCK, opening a named pipe would wait for a writer and stall the server. The
    // type is then checked on the open descriptor, so it describes the very file that is sent.
    const int fd = ::open(target->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return send_error(socket, &*request, 404, "File not found");
    }
    try {
        // The length is fixed here; data appended to the file during the transfer is not sent.
        const auto size = static_cast<std::uint64_t>(st.st_size);
        socket.send_all(response_head(200, "OK", content_type(*target), size));
        if (!head_only) send_file_body(socket, fd, size);
    } catch (...) {
        ::close(fd);
        // The descriptor is closed before the exception travels on to serve_loop, which drops the
        // connection.
        throw;
    }
    ::close(fd);
}

}  // namespace zandrel
