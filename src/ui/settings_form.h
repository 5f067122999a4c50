#pragma once
// What the Settings dialog's Save takes over into memory, as plain logic the dialog calls.
#include <QString>
#include <string>
#include <vector>

#include "settings/client_state.h"

namespace zandrel::ui {

// The dialog's fields as typed.
struct SettingsForm {
    QString server_host;
    QString server_port;
    QString client_port;
    QString nickname;
    QString download_folder;
    QString chat_log;
    QString upload_speed_limit;
    bool server_tls = false;
    // More keys of our own, as server_tls is, that a base protocol client never writes.
    QString concurrent_downloads;
    CompletionNotice completion_notice = CompletionNotice::message_box;
    bool show_chat_images = true;
    // The people lists as edited; Save replaces the lists in memory with them.
    std::vector<std::string> ignored_users;
    std::vector<std::string> banned_users;
};

enum class TakeOver {
    taken,              // every value is in memory now
    reserved_nickname,  // nickname ADMIN in some case or with blanks: nothing taken over
    bad_port,           // a port is not a whole number: nothing taken over
};

// Fills the form from the values in memory, not from the toolbar.
SettingsForm settings_form_from(const ClientState& state);

// Checks the form and, when it passes, takes its values over into memory. Ports accept blanks
// and a sign and have no range check; an upload limit that is not a whole number or is
// negative becomes 0. Text fields are taken as typed. Concurrent downloads are at least 1; a
// text that is not a whole number keeps the value in memory.
TakeOver take_over_settings(const SettingsForm& form, ClientState& state);

}  // namespace zandrel::ui
