#pragma once
// The window's layout as the user left it: size and position, the split panes, the column
// widths of every named tree and the current tab. Kept in a JSON file of our own in the data
// folder (window_layout.json), apart from the settings file; a missing or unreadable
// file leaves the built-in layout.
#include <string>

class QMainWindow;
class QTabWidget;

namespace zandrel::ui {

inline constexpr const char* window_layout_file_name = "window_layout.json";

// Saves the layout; a failure is logged and otherwise ignored.
void save_window_layout(const QMainWindow& window, const QTabWidget& notebook,
                        const std::string& path);
// Restores what the file holds and this window still has (a tab is found by its title).
void restore_window_layout(QMainWindow& window, QTabWidget& notebook, const std::string& path);

}  // namespace zandrel::ui
