#pragma once
// The window's tab set. Its tabs can carry an unread mark: the caption drawn bold with the
// count after it, "PM: bob (2)". The tab's own text stays its plain title ("PM: bob"), so
// everything that finds a tab by its title still does.
#include <QTabBar>
#include <QTabWidget>

namespace zandrel::ui {

class MarkedTabBar : public QTabBar {
    Q_OBJECT
  public:
    using QTabBar::QTabBar;

    void set_unread(int index, int count);
    int unread(int index) const;
    // The caption as drawn: the title, and the count while there is one.
    QString shown_caption(int index) const;

  protected:
    QSize tabSizeHint(int index) const override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QFont caption_font(int index) const;
};

class Notebook : public QTabWidget {
    Q_OBJECT
  public:
    explicit Notebook(QWidget* parent = nullptr);
    MarkedTabBar* marked_tab_bar() const { return bar_; }

  private:
    MarkedTabBar* bar_;
};

}  // namespace zandrel::ui
