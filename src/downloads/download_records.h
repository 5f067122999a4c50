#pragma once
// The records of the two download files: queue entries and history entries, kept as ordered
// JSON objects so members keep their order and members we do not know survive a rewrite.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "downloads/download_id.h"
#include "downloads/peer_addresses.h"
#include "downloads/peer_reply.h"
#include "wire/message.h"

namespace zandrel::downloads {

using wire::Json;

// A queue entry as a download creates it; `name` is file_name or folder_name by kind.
struct QueueEntryFields {
    std::string file_id;
    std::string type;  // "file" or "folder"
    std::string name;
    std::string remote_path;
    std::string local_path;
    std::string peer_host;
    int peer_port = 0;
    std::string timestamp;
    std::int64_t size = 0;
    std::string peer_nickname;  // ours, after the base format's members; left out when empty
    // Ours too, as `peer_address6` after peer_nickname; left out when the peer has none.
    std::string peer_host6;
    int peer_port6 = 0;
};
Json make_queue_entry(const QueueEntryFields& fields);

// `peer_address6` as the queue file holds it: [address, port], like the search reply's.
Json address6_member(const std::string& host6, int port6);

// What a transfer needs from a queue entry to run again.
struct TransferRequest {
    bool folder = false;
    std::string peer_host;
    int peer_port = 0;
    std::string remote_path;
    std::string local_path;
    std::string name;  // the row's display name
    std::string file_id;
    DownloadId id;  // the queue entry the transfer reports to
    // The entry's `peer_address6`; empty when it has none (or none that is usable).
    std::string peer_host6;
    int peer_port6 = 0;

    PeerAddresses peer() const { return {peer_host, peer_port, peer_host6, peer_port6}; }
};

// The entry's transfer, or nothing with the first member its kind lacks in *missing.
std::optional<TransferRequest> transfer_request_of(const Json& entry, std::string* missing);

// The entry's `announced_size`: the size the peer announced when its transfer began from
// byte 0. Nothing when it is missing or not a whole number.
std::optional<std::uint64_t> announced_size(const Json& entry);

// The entry's `announced_modified_ns` when it is a number: the modification time the peer told
// when a file download's transfer began from byte 0. Nothing when missing or not one.
std::optional<std::int64_t> announced_modified_ns(const Json& entry);
// A folder download's `announced_modified_ns`: each entry's modification time by relative
// path, as the peer told them when the folder began; empty when missing.
std::map<std::string, std::int64_t> announced_entry_times(const Json& entry);
// The record of a folder's manifest as its download begins: every entry whose time the peer
// told, in manifest order, while the record stays within max_entry_times_bytes (the queue file
// is rewritten whole at every change). Null when it holds no entry.
inline constexpr std::size_t max_entry_times_bytes = 1u << 20;
Json entry_times_record(const FolderManifest& manifest);

// The name an entry shows in the File column: file_name for a file, folder_name for a folder.
std::string entry_name(const Json& entry);
// A member as text; empty when it is missing or not text.
std::string text_member(const Json& object, const char* key);

Json make_history_entry(const std::string& file_name, std::int64_t file_size,
                        const std::string& status, const std::string& download_path,
                        const Json& peer_info, const std::string& timestamp);

// The five values of a Downloads view row for a history entry: File, Status, Peer, Time, Path.
struct DownloadRow {
    std::string file, status, peer, time, path;
    std::optional<std::uint64_t> size;  // a history entry's file_size, for the Size column
};
DownloadRow history_row(const Json& entry);

}  // namespace zandrel::downloads
