/*
 * Routes a request to close the window either to hiding it or to the shutdown hook. Hiding needs a
 * tray icon, running transfers and a yes, remembered or just given; the icon then offers the way
 * back.
 */
#include "ui/tray_closing.h"

#include <QAction>
#include <QMenu>

#include "ui/main_window.h"

namespace zandrel {

TrayClosing::TrayClosing(MainWindow& window, Desktop& desktop, TrayClosingHooks hooks,
                         bool tray_available)
    : window_(window), desktop_(desktop), hooks_(std::move(hooks)) {
    QObject::connect(&window_, &MainWindow::on_closing, this, &TrayClosing::close_requested);
    if (!tray_available) return;
    icon_ = std::make_unique<QSystemTrayIcon>(window_.windowIcon());
    icon_->setToolTip(QStringLiteral("Zandrel"));
    // The tray icon does not take ownership of its context menu, so the window is made its parent.
    auto* menu = new QMenu(&window_);
    menu->addAction(QStringLiteral("Show Zandrel"), this, &TrayClosing::show_window);
    // Quit bypasses close_requested, so it ends the client without a question even while transfers
    // run.
    menu->addAction(QStringLiteral("Quit"), this, [this] { hooks_.close_client(); });
    icon_->setContextMenu(menu);
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) show_window();
                     });
    icon_->show();
}

TrayClosing::~TrayClosing() = default;

void TrayClosing::close_requested() {
    if (icon_ && hooks_.transfers_running()) {
        std::optional<bool> keep = hooks_.remembered_answer();
        // An empty optional means there is no answer yet; a remembered no is a value and is not
        // asked again.
        if (!keep) {
            keep = desktop_.ask_yes_no(question_title, question_text);
            hooks_.remember_answer(*keep);
        }
        if (*keep) {
            window_.hide();
            return;
        }
    }
    hooks_.close_client();
}

void TrayClosing::show_window() {
    window_.showNormal();
    window_.raise();
    window_.activateWindow();
}

}  // namespace zandrel
