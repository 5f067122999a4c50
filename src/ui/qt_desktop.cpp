/*
 * Carries out the program's choosers, message boxes, clipboard writes and openers with Qt. A
 * request that needs an answer goes through on_ui, which holds a worker thread until the UI thread
 * has finished it; a box that only informs goes through later_on_ui, which queues it when called
 * from a worker. Both run parent_window on the UI thread, so the window to open above is picked
 * when the box appears. notify, open_path and open_url use neither helper and start on the
 * caller's thread.
 */
#include "ui/qt_desktop.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <utility>

namespace zandrel {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Boxes and choosers open above the window the user is looking at, else the main window.
QWidget* parent_window() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    // No window is active while another application has the focus, so a visible main window is
    // looked for; without one the box gets no parent.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
    return nullptr;
}

bool on_ui_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Runs fn on the UI thread and returns its result, waiting for it when called elsewhere.
template <typename Fn>
auto on_ui(Fn fn) -> decltype(fn()) {
    // A blocking queued call from the UI thread to itself would deadlock, so fn runs directly
    // there.
    if (on_ui_thread()) return fn();
    // The lambda may write to this local by reference because the call below returns only after it
    // has run.
    decltype(fn()) result{};
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { result = fn(); }, Qt::BlockingQueuedConnection);
    return result;
}

// Shows a box that only informs: at once on the UI thread, else queued for it.
template <typename Fn>
void later_on_ui(Fn fn) {
    if (on_ui_thread()) {
        fn();
        return;
    }
    // fn runs after this function has returned, so callers capture copies of their texts, not
    // references to them.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

}  // namespace

std::optional<std::string> QtDesktop::ask_save_file(const SaveFileRequest& r) {
    return on_ui([&]() -> std::optional<std::string> {
        QString start = q(r.initial_dir);
        if (!r.initial_file.empty()) start = QDir(start).filePath(q(r.initial_file));
        QString chosen = QFileDialog::getSaveFileName(parent_window(), q(r.title), start);
        if (chosen.isEmpty()) return std::nullopt;
        // The extension is added as given, so it has to bring its own dot: "notes" with ".txt"
        // becomes "notes.txt", while "notes.log" stays as it is.
        if (!r.default_extension.empty() && QFileInfo(chosen).suffix().isEmpty())
            chosen += q(r.default_extension);
        return chosen.toStdString();
    });
}

std::optional<std::string> QtDesktop::ask_open_file(const std::string& title,
                                                    const std::string& initial_dir) {
    return on_ui([&]() -> std::optional<std::string> {
        const QString chosen =
            QFileDialog::getOpenFileName(parent_window(), q(title), q(initial_dir));
        if (chosen.isEmpty()) return std::nullopt;
        return chosen.toStdString();
    });
}

std::optional<std::string> QtDesktop::ask_directory(const std::string& title,
                                                    const std::string& initial_dir) {
    return on_ui([&]() -> std::optional<std::string> {
        const QString chosen =
            QFileDialog::getExistingDirectory(parent_window(), q(title), q(initial_dir));
        if (chosen.isEmpty()) return std::nullopt;
        return chosen.toStdString();
    });
}

void QtDesktop::show_info(const std::string& title, const std::string& text) {
    later_on_ui([t = q(title), x = q(text)] { QMessageBox::information(parent_window(), t, x); });
}

void QtDesktop::show_warning(const std::string& title, const std::string& text) {
    later_on_ui([t = q(title), x = q(text)] { QMessageBox::warning(parent_window(), t, x); });
}

void QtDesktop::show_error(const std::string& title, const std::string& text) {
    later_on_ui([t = q(title), x = q(text)] { QMessageBox::critical(parent_window(), t, x); });
}

bool QtDesktop::ask_yes_no(const std::string& title, const std::string& text) {
    return on_ui([&] {
        // Any result other than Yes counts as a no.
        return QMessageBox::question(parent_window(), q(title), q(text),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
}

bool QtDesktop::show_info_with_opt_out(const std::string& title, const std::string& text) {
    return on_ui([&] {
        QMessageBox box(QMessageBox::Information, q(title), q(text), QMessageBox::Ok,
                        parent_window());
        auto* opt_out = new QCheckBox(QStringLiteral("Don't show this again"));
        box.setCheckBox(opt_out);
        box.exec();
        // The box owns the check box, so the tick is read before box goes out of scope.
        return opt_out->isChecked();
    });
}

void QtDesktop::notify(const std::string& title, const std::string& text,
                       std::function<void()> fallback) {
    // fallback runs only when the notifier reports that the notification was not taken, and it
    // must hold a callable by then.
    notifier_.notify(q(title), q(text), [fallback = std::move(fallback)](bool taken) {
        if (!taken) fallback();
    });
}

void QtDesktop::set_clipboard_text(const std::string& text) {
    later_on_ui([x = q(text)] { QApplication::clipboard()->setText(x); });
}

bool QtDesktop::open_path(const std::string& path, std::string* error) {
#if defined(Q_OS_WIN)
    // The system's own call for opening a path.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(q(path)))) return true;
    if (error) *error = "The path could not be opened: " + path;
    return false;
#else
#if defined(Q_OS_MACOS)
    const QString opener = QStringLiteral("open");
#else
    const QString opener = QStringLiteral("xdg-open");
#endif
    // The path is the single argument; no shell sees it.
    QProcess process;
    process.setProgram(opener);
    process.setArguments({q(path)});
    // True means that the opener was started; nothing here waits for it or learns whether it could
    // open the path.
    if (process.startDetached()) return true;
    if (error) *error = process.errorString().toStdString();
    return false;
#endif
}

bool QtDesktop::open_url(const std::string& url) {
    // QUrl turns the scheme into lower case, so HTTPS in capitals passes too, while file or mailto
    // returns false.
    const QUrl target(q(url));
    // Only web addresses leave the program this way; anything else is no link of ours.
    if (!target.isValid() ||
        (target.scheme() != QStringLiteral("http") && target.scheme() != QStringLiteral("https")))
        return false;
    return QDesktopServices::openUrl(target);
}

}  // namespace zandrel
