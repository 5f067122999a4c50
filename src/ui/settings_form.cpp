/*
 * Converts between the client's values in memory and the text fields of a settings form. Filling
 * prints the numbers; taking over parses them back, and makes the checks that can refuse the form
 * before the first write, so a refusal changes nothing. The other numbers are corrected or kept as
 * they were rather than refused.
 */
#include "ui/settings_form.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <stdexcept>

#include "settings/peer_identity.h"
#include "settings/settings.h"

namespace zandrel::ui {
namespace {

// Turns parse_int's std::invalid_argument into an empty result, so callers can decide for
// themselves what bad text means.
std::optional<long long> whole_number(const QString& text) {
    try {
        return parse_int(text.toStdString());
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

std::optional<int> port_number(const QString& text) {
    const auto n = whole_number(text);
    // Beyond int the value could not be kept as typed, so it counts as not a number.
    if (!n || *n < INT_MIN || *n > INT_MAX) return std::nullopt;
    return static_cast<int>(*n);
}

}  // namespace

SettingsForm settings_form_from(const ClientState& state) {
    return {
        QString::fromStdString(state.server_host),
        QString::number(state.server_port),
        QString::number(state.client_port.load()),
        QString::fromStdString(state.nickname),
        QString::fromStdString(state.download_directory),
        QString::fromStdString(state.chat_log_file),
        QString::number(state.upload_speed_limit.load()),
        state.server_tls,
        QString::number(state.concurrent_downloads.load()),
        state.completion_notice,
        state.show_chat_images,
        state.ignored_users.nicknames(),
        state.banned_users.nicknames(),
    };
}

TakeOver take_over_settings(const SettingsForm& form, ClientState& state) {
    // Blanks are trimmed for this comparison only; the nickname stored below keeps them.
    if (is_reserved_nickname(form.nickname.trimmed().toStdString()))
        return TakeOver::reserved_nickname;
    const auto server_port = port_number(form.server_port);
    const auto client_port = port_number(form.client_port);
    if (!server_port || !client_port) return TakeOver::bad_port;

    state.server_host = form.server_host.toStdString();
    state.server_port = *server_port;
    state.client_port = *client_port;
    state.nickname = form.nickname.toStdString();
    state.download_directory = form.download_folder.toStdString();
    state.chat_log_file = form.chat_log.toStdString();
    state.server_tls = form.server_tls;
    const auto limit = whole_number(form.upload_speed_limit);
    // Both -5 and abc end as 0, which the dialog's hint calls unlimited.
    state.upload_speed_limit = limit && *limit > 0 ? *limit : 0;
    // Clamped to 1 through 1000 while still long long, so the cast to int cannot overflow: 0
    // becomes 1 and 5000 becomes 1000.
    if (const auto cap = whole_number(form.concurrent_downloads))
        state.concurrent_downloads = static_cast<int>(std::clamp<long long>(*cap, 1, 1000));
    state.completion_notice = form.completion_notice;
    state.show_chat_images = form.show_chat_images;
    state.ignored_users.set(form.ignored_users);
    state.banned_users.set(form.banned_users);
    return TakeOver::taken;
}

}  // namespace zandrel::ui
