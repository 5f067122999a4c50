#pragma once
// Marks a tab that receives a message while the user does not see it (another tab is shown,
// or the window is not the active one) and clears the mark once the tab is shown.
#include <QObject>

class QWidget;

namespace zandrel::ui {

class Notebook;

class UnreadMarks : public QObject {
    Q_OBJECT
  public:
    // window is the top-level window holding the notebook.
    UnreadMarks(QWidget& window, Notebook& notebook, QObject* parent = nullptr);

    // A message arrived in the tab holding page.
    void note_message(QWidget* page);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool shown(int index) const;
    void clear_shown();

    QWidget& window_;
    Notebook& notebook_;
};

}  // namespace zandrel::ui
