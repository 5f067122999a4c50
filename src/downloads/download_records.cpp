/*
 * Builds the JSON records of the queue and the history and reads them back. Stored entries are
 * treated as input of unknown shape: a member's type is checked before its value is used, and a
 * bad one gives an empty value or a refusal. A queue entry made here can later be turned back into
 * a TransferRequest, while a history entry becomes the texts and size of a view row. The functions
 * share no state.
 */
#include "downloads/download_records.h"

#include <tuple>
#include <utility>

#include "downloads/download_time.h"
#include "net/global_ipv6.h"

namespace zandrel::downloads {

Json make_queue_entry(const QueueEntryFields& f) {
    Json e = Json::object();
    e["file_id"] = f.file_id;
    e["type"] = f.type;
    // Any type other than "folder" stores its name as file_name, the same choice that entry_name
    // and transfer_request_of make when reading.
    e[f.type == "folder" ? "folder_name" : "file_name"] = f.name;
    e["remote_path"] = f.remote_path;
    e["local_path"] = f.local_path;
    e["peer_host"] = f.peer_host;
    e["peer_port"] = f.peer_port;
    e["status"] = "pending";
    e["timestamp"] = f.timestamp;
    e["size"] = f.size;
    if (!f.peer_nickname.empty()) e["peer_nickname"] = f.peer_nickname;
    if (!f.peer_host6.empty()) e["peer_address6"] = address6_member(f.peer_host6, f.peer_port6);
    return e;
}

Json address6_member(const std::string& host6, int port6) { return Json::array({host6, port6}); }

namespace {

// The entry's `peer_address6` when it is a global IPv6 address and a port; an entry written
// by hand or by another program may hold anything there, and dials nothing it names else.
std::optional<std::pair<std::string, int>> address6_of(const Json& entry) {
    const auto it = entry.find("peer_address6");
    if (it == entry.end()) return std::nullopt;
    const Json& a = *it;
    if (!a.is_array() || a.size() != 2 || !a[0].is_string() || !a[1].is_number_integer())
        return std::nullopt;
    // Read as a wide integer and range-checked before it is narrowed, so 65536 is refused and
    // cannot turn into another port.
    const auto port = a[1].get<long long>();
    const auto host = net::global_ipv6(a[0].get<std::string>());
    if (!host || port <= 0 || port > 65535) return std::nullopt;
    return std::pair{*host, static_cast<int>(port)};
}

}  // namespace

std::string text_member(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::optional<std::uint64_t> announced_size(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto it = entry.find("announced_size");
    // Only an unsigned number passes; a negative or fractional one gives nothing.
    if (it == entry.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<std::int64_t> announced_modified_ns(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto it = entry.find("announced_modified_ns");
    return it == entry.end() ? std::nullopt : signed_whole_number(*it);
}

// For a folder this member is an object of path and time, where a file download has a single
// number. A value that is no whole number drops its own path and leaves the others.
std::map<std::string, std::int64_t> announced_entry_times(const Json& entry) {
    std::map<std::string, std::int64_t> times;
    if (!entry.is_object()) return times;
    auto it = entry.find("announced_modified_ns");
    if (it == entry.end() || !it->is_object()) return times;
    for (const auto& [path, value] : it->items())
        if (const auto ns = signed_whole_number(value)) times[path] = *ns;
    return times;
}

Json entry_times_record(const FolderManifest& manifest) {
    Json record = Json::object();
    // A member's cost in the file: its key, the digits and the punctuation around them.
    constexpr std::size_t per_member = 32;
    std::size_t bytes = 0;
    for (const auto& e : manifest.files) {
        if (!e.modified_ns) continue;
        bytes += e.relative_path.size() + per_member;
        // The entry that would cross the limit is left out and ends the record, even if a shorter
        // one further on would still fit. With paths of 68 bytes each member counts 100, so 10485
        // of them fit into 1048576 bytes.
        if (bytes > max_entry_times_bytes) break;
        record[e.relative_path] = *e.modified_ns;
    }
    return record.empty() ? Json() : record;
}

std::string entry_name(const Json& entry) {
    return text_member(entry, text_member(entry, "type") == "folder" ? "folder_name" : "file_name");
}

// Checks everything required before reading it, and stops at the first member that is missing or
// of the wrong type. The request's id is not set here; a caller that needs it must fill it in.
std::optional<TransferRequest> transfer_request_of(const Json& entry, std::string* missing) {
    TransferRequest r;
    r.folder = text_member(entry, "type") == "folder";
    const char* name_key = r.folder ? "folder_name" : "file_name";
    // Records the key and yields nullopt, so that a check can name the member and refuse in one
    // return. The caller may pass null when it does not care which one it was.
    auto lacks = [&](const char* key) {
        if (missing) *missing = key;
        return std::nullopt;
    };
    if (!entry.is_object()) return lacks("file_id");
    // The order decides which member is reported: an entry without peer_host and file_id names
    // peer_host.
    for (const char* key : {"peer_host", "remote_path", "local_path", name_key, "file_id"}) {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_string()) return lacks(key);
    }
    auto port = entry.find("peer_port");
    if (port == entry.end() || !port->is_number_integer()) return lacks("peer_port");
    const auto port_value = port->get<long long>();
    // Port 0 is accepted here, unlike in address6_of, which refuses it.
    if (port_value < 0 || port_value > 65535) return lacks("peer_port");
    // These reads rely on the checks above having shown that each member exists with this type.
    r.peer_host = entry["peer_host"].get<std::string>();
    r.peer_port = static_cast<int>(port_value);
    r.remote_path = entry["remote_path"].get<std::string>();
    r.local_path = entry["local_path"].get<std::string>();
    r.name = entry[name_key].get<std::string>();
    r.file_id = entry["file_id"].get<std::string>();
    // The IPv6 address is optional: an unusable one leaves the fields at their defaults and does
    // not refuse the request.
    if (const auto address6 = address6_of(entry)) std::tie(r.peer_host6, r.peer_port6) = *address6;
    return r;
}

Json make_history_entry(const std::string& file_name, std::int64_t file_size,
                        const std::string& status, const std::string& download_path,
                        const Json& peer_info, const std::string& timestamp) {
    Json e = Json::object();
    e["file_name"] = file_name;
    e["file_size"] = file_size;
    e["status"] = status;
    e["download_path"] = download_path;
    e["timestamp"] = timestamp;
    // Anything but an object is replaced by an empty one, so peer_info has the same type in every
    // entry made here.
    e["peer_info"] = peer_info.is_object() ? peer_info : Json::object();
    return e;
}

namespace {

// A member shown as text: strings as they are, other values in their JSON form.
std::string shown(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : wire::dumps(*it);
}

}  // namespace

DownloadRow history_row(const Json& entry) {
    DownloadRow row;
    row.file = shown(entry, "file_name");
    row.status = shown(entry, "status");
    row.peer = shown(entry, "peer");
    row.time = shown(entry, "timestamp");
    // Only a timestamp stored as text is reformatted. One that cannot be parsed stays as it was
    // written, so the row still shows something.
    if (auto it = entry.find("timestamp"); it != entry.end() && it->is_string())
        if (auto iso = reformat_iso_timestamp(row.time)) row.time = *iso;
    row.path = shown(entry, "download_path");
    if (auto it = entry.find("file_size"); it != entry.end() && it->is_number_unsigned())
        row.size = it->get<std::uint64_t>();
    return row;
}

}  // namespace zandrel::downloads
