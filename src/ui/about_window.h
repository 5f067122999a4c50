#pragma once
// "About |Zandrel| P2P File Sharing": name, version and features. Not modal; every use of
// Help > About opens one more.
#include <QDialog>

namespace zandrel::ui {

class AboutWindow : public QDialog {
    Q_OBJECT
  public:
    explicit AboutWindow(QWidget* parent);
};

// Opens one more About window above the parent; it deletes itself when closed.
AboutWindow* show_about(QWidget* parent);

}  // namespace zandrel::ui
