#include "ui/qt_desktop.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

namespace zandrel {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QWidget* parent_window() { return QApplication::activeWindow(); }

}  // namespace

std::optional<std::string> QtDesktop::ask_save_file(const SaveFileRequest& r) {
    QString start = q(r.initial_dir);
    if (!r.initial_file.empty()) start = QDir(start).filePath(q(r.initial_file));
    QString chosen = QFileDialog::getSaveFileName(parent_window(), q(r.title), start);
    if (chosen.isEmpty()) return std::nullopt;
    if (!r.default_extension.empty() && QFileInfo(chosen).suffix().isEmpty())
        chosen += q(r.default_extension);
    return chosen.toStdString();
}

std::optional<std::string> QtDesktop::ask_open_file(const std::string& title,
                                                    const std::string& initial_dir) {
    QString chosen = QFileDialog::getOpenFileName(parent_window(), q(title), q(initial_dir));
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

std::optional<std::string> QtDesktop::ask_directory(const std::string& title,
                                                    const std::string& initial_dir) {
    QString chosen = QFileDialog::getExistingDirectory(parent_window(), q(title), q(initial_dir));
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

void QtDesktop::show_info(const std::string& title, const std::string& text) {
    QMessageBox::information(parent_window(), q(title), q(text));
}

void QtDesktop::show_warning(const std::string& title, const std::string& text) {
    QMessageBox::warning(parent_window(), q(title), q(text));
}

void QtDesktop::show_error(const std::string& title, const std::string& text) {
    QMessageBox::critical(parent_window(), q(title), q(text));
}

bool QtDesktop::ask_yes_no(const std::string& title, const std::string& text) {
    return QMessageBox::question(parent_window(), q(title), q(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void QtDesktop::set_clipboard_text(const std::string& text) {
    QApplication::clipboard()->setText(q(text));
}

bool QtDesktop::open_path(const std::string& path, std::string* error) {
#if defined(Q_OS_MACOS)
    const QString opener = QStringLiteral("open");
#else
    const QString opener = QStringLiteral("xdg-open");
#endif
    // The path is the single argument; no shell sees it.
    if (QProcess::startDetached(opener, {q(path)})) return true;
    if (error) *error = "Could not start " + opener.toStdString();
    return false;
}

bool QtDesktop::open_url(const std::string& url) { return QDesktopServices::openUrl(QUrl(q(url))); }

}  // namespace zandrel
