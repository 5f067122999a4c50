/*
 * Translates the ways of announcing a finished download to and from their texts, and carries out
 * the chosen one through Desktop. A single table feeds the key, the label and the lookup by key,
 * so a new choice needs a row there and a case in the switch.
 */
#include "desktop/completion_notice.h"

#include <array>
#include <utility>

namespace zandrel {
namespace {

struct Names {
    CompletionNotice notice;
    const char* key;
    const char* label;
};

// The first row doubles as the fallback of names_of(), so the message box has to stay on top.
constexpr std::array<Names, 3> names{{
    {CompletionNotice::message_box, "message_box", "message box"},
    {CompletionNotice::desktop_notification, "desktop_notification", "desktop notification"},
    {CompletionNotice::none, "none", "none"},
}};

const Names& names_of(CompletionNotice notice) {
    for (const auto& n : names)
        if (n.notice == notice) return n;
    return names[0];
}

}  // namespace

std::string completion_notice_key(CompletionNotice notice) { return names_of(notice).key; }
std::string completion_notice_label(CompletionNotice notice) { return names_of(notice).label; }

std::optional<CompletionNotice> completion_notice_from_key(std::string_view key) {
    // Keys must match exactly, case included; an unknown or empty one gives nullopt, which leaves
    // the default to the caller.
    for (const auto& n : names)
        if (key == n.key) return n.notice;
    return std::nullopt;
}

void show_completion_notice(Desktop& desktop, CompletionNotice notice, const std::string& title,
                            const std::string& text) {
    switch (notice) {
        case CompletionNotice::none:
            return;
        case CompletionNotice::desktop_notification:
            // Where no notification service takes it: the box, as by default. The desktop
            // runs the fallback only while it exists.
            desktop.notify(title, text,
                           [&desktop, title, text] { desktop.show_info(title, text); });
            return;
        case CompletionNotice::message_box:
            break;
    }
    desktop.show_info(title, text);
}

}  // namespace zandrel
