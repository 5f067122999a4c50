#pragma once
// How a finished download tells the user: a "Download Complete" message box (the default), a
// desktop notification (the box where no notification service runs), or not at all.
#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop.h"

namespace zandrel {

enum class CompletionNotice { message_box, desktop_notification, none };

// The settings file's values: "message_box", "desktop_notification", "none".
std::string completion_notice_key(CompletionNotice notice);
std::optional<CompletionNotice> completion_notice_from_key(std::string_view key);
// The Settings dialog's texts: "message box", "desktop notification", "none".
std::string completion_notice_label(CompletionNotice notice);

void show_completion_notice(Desktop& desktop, CompletionNotice notice, const std::string& title,
                            const std::string& text);

}  // namespace zandrel
