#pragma once
// The tray icon, where the desktop has a tray, and what closing the window means with it: while
// downloads run, the user is asked once whether to keep running in the tray, and the answer is
// remembered; otherwise, and without a tray, the window closes the client as it always has.
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/desktop.h"

namespace zandrel {

class MainWindow;

struct TrayClosingHooks {
    std::function<bool()> transfers_running;
    // The remembered answer, when there is one, and the remembering of a new one.
    std::function<std::optional<bool>()> remembered_answer;
    std::function<void(bool keep_running)> remember_answer;
    // The client's shutdown.
    std::function<void()> close_client;
};

class TrayClosing : public QObject {
    Q_OBJECT
  public:
    // With tray_available false there is no icon and every close closes the client.
    TrayClosing(MainWindow& window, Desktop& desktop, TrayClosingHooks hooks, bool tray_available);
    ~TrayClosing() override;

    // The window's close box and File > Exit.
    void close_requested();
    // Brings the window back from the tray.
    void show_window();

    bool has_icon() const { return icon_ != nullptr; }
    QSystemTrayIcon* icon() const { return icon_.get(); }

    static constexpr const char* question_title = "Keep Running";
    static constexpr const char* question_text =
        "Downloads are still running. Keep Zandrel running in the tray?\n\n"
        "Your answer is remembered.";

  private:
    MainWindow& window_;
    Desktop& desktop_;
    TrayClosingHooks hooks_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace zandrel
