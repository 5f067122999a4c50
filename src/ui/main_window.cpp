#include "ui/main_window.h"

#include <QCloseEvent>

namespace zandrel {

MainWindow::MainWindow(ClientState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
    setWindowTitle(QStringLiteral("|Zandrel| P2P File Sharing - %1")
                       .arg(QString::fromStdString(state_.nickname)));
    resize(1000, 700);
    setMinimumSize(800, 600);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    Q_EMIT close_requested();
}

}  // namespace zandrel
