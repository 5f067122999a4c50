/*
 * Moves the client's settings between the INI file, a plain SettingsValues and the live
 * ClientState. load_settings lays the file's keys over the defaults, apply_settings copies the
 * result into the state with the command line on top, and save_settings puts the state back into
 * the store and writes it out. The same IniStore has to travel from load to save, since keys that
 * save does not set, such as security_key and max_peer_connections, survive only by staying in it.
 * The parsers report bad text by throwing std::invalid_argument, which loading turns into a
 * logged, partial result.
 */
#include "settings/settings.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

#include "base/app_log.h"
#include "settings/user_description.h"

namespace zandrel {

int random_client_port() {
    // Each thread seeds its own generator once, so calls from several threads need no lock.
    static thread_local std::mt19937 rng{std::random_device{}()};
    return std::uniform_int_distribution<int>(40000, 60000)(rng);
}

std::string host_name() {
    char name[256] = {0};
    // Passing one byte less than the buffer leaves the final zero in place, so a name cut to fit
    // still ends properly.
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

std::string default_nickname(const std::string& peer_id) {
    // A host "pc" and the id "ab12cd34" give "pc_ab12"; an id shorter than four characters is used
    // whole.
    return host_name() + "_" + peer_id.substr(0, 4);
}

// The text is checked by hand before std::stoll sees it, because std::stoll alone would read
// "12abc" as 12 instead of refusing it.
long long parse_int(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    // Text of nothing but blanks becomes "", which has no digits and is refused below.
    const std::string t = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // A lone "+" or "-" leaves nothing after the sign, so this starts out false and the text is
    // refused.
    bool digits = i < t.size();
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') digits = false;
    if (!digits)
        throw std::invalid_argument(
            fmt::format("invalid literal for int() with base 10: '{}'", text));
    try {
        return std::stoll(t);
    } catch (const std::out_of_range&) {
        // Rethrown as invalid_argument, so callers meet one exception type for both malformed and
        // oversized numbers.
        throw std::invalid_argument(fmt::format("integer out of range: '{}'", text));
    }
}

std::optional<bool> truth_value(const std::string& text) {
    std::string t;
    // Spaces and tabs are dropped wherever they stand, and the cast to unsigned char is needed
    // because std::tolower is undefined for negative char values.
    for (const char c : text)
        if (c != ' ' && c != '\t')
            t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "true" || t == "yes" || t == "on" || t == "1") return true;
    if (t == "false" || t == "no" || t == "off" || t == "0") return false;
    return std::nullopt;
}

bool parse_bool(const std::string& text) { return truth_value(text).value_or(false); }

// Empty parts are kept, so "a||b" gives {"a", "", "b"} and "a|" gives {"a", ""}. Only an entirely
// empty value gives no folders, hence the early return: the loop would yield one empty entry.
FolderList split_folders(const std::string& value) {
    FolderList out;
    if (value.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        auto bar = value.find('|', start);
        out.push_back(
            value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

std::string join_folders(const FolderList& folders) {
    std::string out;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // The bar goes before each folder but the first, so an empty list gives "", which
        // split_folders reads back as empty.
        if (i) out += '|';
        out += folders[i];
    }
    return out;
}

std::string nickname_list_text(const std::vector<std::string>& nicknames) {
    // An indent of -1 keeps the array on one line and line breaks in nicknames are escaped, as a
    // file with one line a key needs. Bytes that are not UTF-8 are replaced, where the default
    // handler would throw and stop the save.
    return nlohmann::json(nicknames).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> parse_nickname_list(const std::string& text) {
    // With exceptions turned off, malformed JSON yields a discarded value, which is no array and
    // so ends in the same exception as valid JSON of another type.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_array()) throw std::invalid_argument("a nickname list is not a JSON array");
    std::vector<std::string> out;
    for (const auto& item : parsed) {
        // One wrong item rejects the whole list; as the result is only handed over on return, the
        // caller's list keeps its former value.
        if (!item.is_string())
            throw std::invalid_argument("a nickname list holds something but strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

namespace {

int to_port_int(long long v) {
    // Checked while the value is still a long long, since after the cast an oversized number could
    // no longer be told from a valid one.
    if (v < INT_MIN || v > INT_MAX)
        throw std::invalid_argument(fmt::format("integer out of range: {}", v));
    return static_cast<int>(v);
}

// Keys of our own are read also past a broken line among the base keys: the next save writes
// them back from memory, so a choice the user made must not turn into the default. A value this
// build cannot read keeps the default.
void read_own_keys(const IniStore& store, SettingsValues& v) {
    auto get = [&](const char* key) { return store.get(settings_section, key); };
    if (auto s = get("completion_notice"))
        v.completion_notice = completion_notice_from_key(*s).value_or(v.completion_notice);
    // Unlike show_chat_images, this takes the exact text "true"; any other value present means
    // false.
    if (auto s = get("hide_port_notice")) v.hide_port_notice = *s == "true";
    if (auto s = get("concurrent_downloads")) {
        try {
            // Zero and negative numbers are raised to 1, so "-3" gives 1. The try around this one
            // key lets the keys after it be read even when the number is malformed.
            v.concurrent_downloads = std::max(1, to_port_int(parse_int(*s)));
        } catch (const std::exception& e) {
            log::error("Error loading settings: {}", e.what());
        }
    }
    if (auto s = get("show_chat_images"))
        v.show_chat_images = truth_value(*s).value_or(v.show_chat_images);
    if (auto s = get("user_description"))
        v.user_description = cut_user_description(setting_text_from_stored(*s));
    auto read_list = [&](const char* key, std::vector<std::string>& list) {
        const auto s = get(key);
        // A missing key leaves the list as it was, and a malformed one is logged without keeping
        // the next lists from being read.
        if (!s) return;
        try {
            list = parse_nickname_list(*s);
        } catch (const std::exception& e) {
            log::error("Error loading settings: {}: {}", key, e.what());
        }
    };
    read_list("ignored_users", v.ignored_users);
    read_list("banned_users", v.banned_users);
    read_list("joined_rooms", v.joined_rooms);
}

}  // namespace

SettingsValues load_settings(IniStore& store, const std::string& path, const std::string& peer_id) {
    SettingsValues v;
    // The port and nickname are filled in before the file is touched, so the early returns below
    // still hand back usable values.
    v.client_port = random_client_port();
    v.nickname = default_nickname(peer_id);
    const auto text = read_file_text(path);
    if (!text) return v;
    try {
        // The base keys are converted in order and the first failure skips the rest. With
        // server_port "abc", a server_host from the file stays, while the port remains 8888 and
        // the nickname remains the default.
        store.read_text(*text, path);
        if (!store.has_section(settings_section)) return v;
        auto get = [&](const char* key) { return store.get(settings_section, key); };
        if (auto s = get("server_host")) v.server_host = *s;
        if (auto s = get("server_port")) v.server_port = to_port_int(parse_int(*s));
        if (auto s = get("client_port")) {
            v.client_port = to_port_int(parse_int(*s));
            // Cleared after the conversion, so a malformed client_port leaves both the random port
            // and the flag that says it was drawn.
            v.client_port_drawn = false;
        }
        if (auto s = get("nickname")) v.nickname = *s;
        if (auto s = get("download_folder")) v.download_folder = *s;
        if (auto s = get("chat_log")) v.chat_log = *s;
        if (auto s = get("shared_folders")) v.shared_folders = split_folders(*s);
        if (auto s = get("upload_speed_limit")) v.upload_speed_limit = parse_int(*s);
        if (auto s = get("security_key")) v.security_key = *s;
        if (auto s = get("server_tls")) v.server_tls = parse_bool(*s);
        if (auto s = get("server_fingerprint")) v.server_fingerprint = *s;
        if (auto s = get("max_peer_connections")) {
            const long long cap = parse_int(*s);
            // Zero or less keeps the default of 256, and "5000000000" is lowered to INT_MAX
            // instead of failing the load as an oversized port does.
            if (cap >= 1) v.max_peer_connections = cap > INT_MAX ? INT_MAX : static_cast<int>(cap);
        }
    } catch (const std::exception& e) {
        log::error("Error loading settings: {}", e.what());
        v.read_whole = false;
        // Has to run before read_own_keys, which looks in the store and would otherwise miss keys
        // standing after a broken line.
        carry_readable_keys(store, *text, settings_section);
    }
    read_own_keys(store, v);
    return v;
}

void apply_settings(ClientState& state, const SettingsValues& v, const CommandLine& cli) {
    // Being given is what counts, not the value: an option equal to the default still beats the
    // file.
    state.server_host = cli.server_host.value_or(v.server_host);
    state.server_port = cli.server_port.value_or(v.server_port);
    state.client_port = cli.client_port.value_or(v.client_port);
    // The port counts as drawn only when neither the command line nor the file named one.
    state.client_port_drawn = !cli.client_port && v.client_port_drawn;
    state.nickname = v.nickname;
    state.download_directory = v.download_folder;
    state.chat_log_file = v.chat_log;
    state.shared_folders.replace(v.shared_folders);
    state.upload_speed_limit = v.upload_speed_limit;
    state.security_key = v.security_key;
    state.server_tls = v.server_tls;
    state.server_fingerprint = v.server_fingerprint;
    state.max_peer_connections = v.max_peer_connections;
    state.completion_notice = v.completion_notice;
    state.hide_port_notice = v.hide_port_notice;
    state.concurrent_downloads = v.concurrent_downloads;
    state.show_chat_images = v.show_chat_images;
    state.user_description.set(v.user_description);
    state.ignored_users.set(v.ignored_users);
    state.banned_users.set(v.banned_users);
    state.joined_rooms = v.joined_rooms;
}

void save_settings(IniStore& store, const ClientState& state, const std::string& path) {
    store.add_section(settings_section);
    store.set(settings_section, "server_host", state.server_host);
    store.set(settings_section, "server_port", std::to_string(state.server_port));
    // A drawn port is written like any other, so the next load finds the key and no longer treats
    // the port as drawn.
    store.set(settings_section, "client_port", std::to_string(state.client_port.load()));
    store.set(settings_section, "nickname", state.nickname);
    store.set(settings_section, "download_folder", state.download_directory);
    store.set(settings_section, "chat_log", state.chat_log_file);
    store.set(settings_section, "shared_folders", join_folders(*state.shared_folders.snapshot()));
    store.set(settings_section, "upload_speed_limit",
              std::to_string(state.upload_speed_limit.load()));
    // Our own keys appear only once they mean something (they leave their defaults), so a file
    // whose user changed none of them stays as a client built to the base protocol writes it.
    const SettingsValues defaults;
    auto set_own = [&](const char* key, const std::string& value, bool meaningful) {
        // A key already in the store is rewritten even at its default, or the old value would
        // return at the next load. If the file says 8 for concurrent_downloads and the user goes
        // back to 4, the 4 must be written.
        if (meaningful || store.get(settings_section, key)) store.set(settings_section, key, value);
    };
    set_own("server_tls", state.server_tls ? "true" : "false", state.server_tls);
    set_own("server_fingerprint", state.server_fingerprint, !state.server_fingerprint.empty());
    set_own("completion_notice", completion_notice_key(state.completion_notice),
            state.completion_notice != defaults.completion_notice);
    set_own("hide_port_notice", state.hide_port_notice ? "true" : "false", state.hide_port_notice);
    set_own("concurrent_downloads", std::to_string(state.concurrent_downloads.load()),
            state.concurrent_downloads.load() != defaults.concurrent_downloads);
    set_own("show_chat_images", state.show_chat_images ? "true" : "false",
            state.show_chat_images != defaults.show_chat_images);
    // Fetched once, so the stored text and the test for emptiness speak of the same description.
    const std::string description = state.user_description.get();
    set_own("user_description", stored_setting_text(description), !description.empty());
    for (const auto& [key, list] : {std::pair{"ignored_users", &state.ignored_users},
                                    std::pair{"banned_users", &state.banned_users}}) {
        const auto nicknames = list->nicknames();
        set_own(key, nickname_list_text(nicknames), !nicknames.empty());
    }
    set_own("joined_rooms", nickname_list_text(state.joined_rooms), !state.joined_rooms.empty());
    // The file is written once, after all keys are set, and includes what the store kept from
    // loading.
    store.write_file(path);
}

}  // namespace zandrel
