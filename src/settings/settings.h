#pragma once
// The settings file client_settings.ini (section "Client") and its precedence against the
// command line.
#include <optional>
#include <string>
#include <vector>

#include "base/ini_store.h"
#include "settings/client_state.h"

namespace zandrel {

inline constexpr const char* settings_file_name = "client_settings.ini";
inline constexpr const char* settings_section = "Client";

inline constexpr const char* default_server_host = "localhost";
inline constexpr int default_server_port = 8888;

// The options given on the command line; each one given wins over the file, whatever its
// value, so that a value equal to the default can still replace the file's.
struct CommandLine {
    std::optional<std::string> server_host;
    std::optional<int> server_port;
    std::optional<int> client_port;
};

// The values settings produce before the command line is applied.
struct SettingsValues {
    std::string server_host = default_server_host;
    int server_port = default_server_port;
    int client_port = 0;
    // True while client_port is the random default: the file names no port.
    bool client_port_drawn = true;
    std::string nickname;
    std::string download_folder = "downloads";
    std::string chat_log = "chat_history.log";
    FolderList shared_folders;
    long long upload_speed_limit = 0;
    std::string security_key;
    bool server_tls = false;
    std::string server_fingerprint;
    // False when reading or converting failed: the file holds more than the values took, and
    // must be kept before a save replaces it (base/unreadable_settings.h).
    bool read_whole = true;
    int max_peer_connections = 256;  // a key of our own; below 1 means the default
    CompletionNotice completion_notice = CompletionNotice::message_box;
    bool hide_port_notice = false;
    int concurrent_downloads = 4;
    bool show_chat_images = true;
    std::string user_description;  // cut to max_user_description_bytes
    std::vector<std::string> ignored_users;
    std::vector<std::string> banned_users;
    std::vector<std::string> joined_rooms;
};

int random_client_port();                                  // 40000..60000
std::string default_nickname(const std::string& peer_id);  // host name, "_", four of peer_id
std::string host_name();

// Builds the values from the defaults and the file in the store's path; logs
// "Error loading settings: {e}" and keeps the partial result on a failure. The store keeps
// whatever it read, for the next save, and after a failure also the keys that later lines
// still set readably (security_key among them, which no save sets).
SettingsValues load_settings(IniStore& store, const std::string& path, const std::string& peer_id);

// Applies the file's values and the command line to the state with the precedence rules.
void apply_settings(ClientState& state, const SettingsValues& values, const CommandLine& cli);

// Writes the state's fields into the store and the whole store to the file. Throws on failure.
void save_settings(IniStore& store, const ClientState& state, const std::string& path);

// "1|2|3" -> {"1","2","3"}; "" -> {}.
FolderList split_folders(const std::string& value);
std::string join_folders(const FolderList& folders);

// A nickname list as the settings file keeps it: a JSON array of strings, so that any nickname
// (a '|', a line break, quotes) comes back as it went. parse_nickname_list throws
// std::invalid_argument for anything but such an array.
std::string nickname_list_text(const std::vector<std::string>& nicknames);
std::vector<std::string> parse_nickname_list(const std::string& text);

// "true", "yes", "on" or "1" in any letter case is true; "false", "no", "off" or "0" is
// false; anything else is nothing.
std::optional<bool> truth_value(const std::string& text);
// truth_value, where anything else is false.
bool parse_bool(const std::string& text);

// Parses a decimal integer as the settings file holds it (blanks around, a sign); throws
// std::invalid_argument with "invalid literal for int() with base 10: '{text}'".
long long parse_int(const std::string& text);

}  // namespace zandrel
