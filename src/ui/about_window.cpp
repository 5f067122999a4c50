/*
 * Lays out the dialog's texts and its Close button in the constructor, while show_about adds the
 * setting that makes a closed window free itself.
 */
#include "ui/about_window.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/look.h"
#include "zandrel_version.h"

namespace zandrel::ui {

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About |Zandrel| P2P File Sharing"));
    setFixedSize(400, 400);
    setModal(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    auto* name = new QLabel(QStringLiteral("|Zandrel| P2P File Sharing"));
    name->setFont(font_named(QStringLiteral("Arial"), 16, true));
    layout->addWidget(name, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    // ZANDREL_VERSION has to be a macro holding a string literal, since it is joined to the text
    // at compile time.
    auto* version = new QLabel(QStringLiteral("Version " ZANDREL_VERSION));
    version->setFont(font_named(QStringLiteral("Arial"), 10));
    layout->addWidget(version, 0, Qt::AlignHCenter);
    layout->addSpacing(20);

    auto* features =
        new QLabel(QStringLiteral("A peer-to-peer file sharing and chat application\n"
                                  "\n"
                                  "Features:\n"
                                  "- File sharing with UPnP support\n"
                                  "- IRC-style chat with media embedding\n"
                                  "- Persistent settings and download history\n"
                                  "- Zandrel website integration"));
    features->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(features, 0, Qt::AlignHCenter);
    layout->addSpacing(20);

    auto* close = new QPushButton(QStringLiteral("Close"));
    // In a QDialog a push button is auto-default unless told otherwise, so Return would press it
    // and close the window.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

AboutWindow* show_about(QWidget* parent) {
    auto* about = new AboutWindow(parent);
    // Without this a closed window would only be hidden and stay in memory until its parent goes.
    // The returned pointer is therefore valid only until the window closes.
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->show();
    return about;
}

}  // namespace zandrel::ui
