#pragma once
// A 20-by-20 drawing area with a circle from (5, 5) to (15, 15), no outline, and an
// optional glyph centred at (10, 10): the toolbar's connection and UPnP indicators.
#include <QColor>
#include <QString>
#include <QWidget>

namespace zandrel::ui {

class StatusIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit StatusIndicator(QColor circle, QString glyph = {}, QWidget* parent = nullptr);

    // Replaces the circle and the glyph and repaints.
    void draw(QColor circle, QString glyph = {});

    QColor circle_colour() const { return circle_; }
    QString glyph() const { return glyph_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor circle_;
    QString glyph_;
};

}  // namespace zandrel::ui
