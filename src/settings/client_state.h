#pragma once
// The client's settings fields and the state that several subsystems read. One instance,
// owned by FileExplorerClient; subsystems get a reference at construction.
//
// Threads: the fields are written on the UI thread only, except client_port, which the peer
// file server may replace while it binds. client_port and upload_speed_limit are atomics;
// shared_folders is an immutable list replaced whole, so a reader always sees one list;
// user_description is read by the file server's threads under its own lock.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "desktop/completion_notice.h"
#include "settings/locked_text.h"
#include "settings/nickname_list.h"
#include "shares/shared_folders.h"

namespace zandrel {

struct ClientState {
    std::string peer_id;
    std::string server_host = "localhost";
    int server_port = 8888;
    std::atomic<int> client_port{0};
    // True only while client_port is the random default of a first start: neither the user
    // (settings, --client-port) nor an earlier start chose it, so a fallback may switch it.
    bool client_port_drawn = false;
    std::string nickname;
    std::string download_directory = "downloads";
    std::string chat_log_file = "chat_history.log";
    SharedFolders shared_folders;
    std::atomic<long long> upload_speed_limit{0};  // KB/s, 0 = no limit
    // Peer connections served at once; past it a connection is answered "Server busy".
    std::atomic<int> max_peer_connections{256};
    std::string security_key;
    std::optional<std::string> external_ip;
    // Keys of our own: the server connections run over TLS, and the certificate fingerprint
    // that the user trusted when the system's store could not vouch for it.
    bool server_tls = false;
    std::string server_fingerprint;

    // Settings of our own beside the base keys.
    CompletionNotice completion_notice = CompletionNotice::message_box;
    bool hide_port_notice = false;  // the "Port Configuration" box's "Don't show this again"
    std::atomic<int> concurrent_downloads{4};
    // Fetching a linked picture tells the link's owner who reads the room; off, image links
    // stay links. Read by the chat room as each line arrives (UI thread).
    bool show_chat_images = true;
    // What this client tells a peer that asks for user info: several lines, at most
    // max_user_description_bytes (settings/user_description.h).
    LockedText user_description;
    // The named rooms the user is in, as first joined; the client joins them again after
    // every registration with a hub that offers rooms. UI thread.
    std::vector<std::string> joined_rooms;
    // Whose lines the views hide, and whose requests the file server refuses (matched by the
    // addresses the hub's user list gives). UI thread; the file server's threads read the
    // banned addresses through a snapshot of their own, never these lists.
    NicknameList ignored_users;
    NicknameList banned_users;
};

}  // namespace zandrel
