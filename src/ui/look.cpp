/*
 * Gives the application one light appearance and sizes widgets from the metrics of their own
 * fonts. The theme call installs the style, then the palette, then the default font, which it gets
 * from the same font lookup that other code can call by family name. The sizing helpers measure
 * with the font a widget has at that moment, so a widget's font has to be settled before they run.
 */
#include "ui/look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>
#include <QTreeView>
#include <algorithm>

namespace zandrel::ui {
namespace {

// Built during static initialisation, so font_named must not be called from another file's static
// initialiser.
const QString emoji_family = QStringLiteral("Noto Color Emoji");

QPalette light_palette() {
    QPalette p;
    const QColor window(0xf0, 0xf0, 0xf0);
    const QColor text(Qt::black);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf7));
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0xe8, 0xe8, 0xe8));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, QColor(0xe3, 0xe3, 0xe3));
    p.setColor(QPalette::Mid, QColor(0xa0, 0xa0, 0xa0));
    p.setColor(QPalette::Dark, QColor(0x9a, 0x9a, 0x9a));
    p.setColor(QPalette::Shadow, QColor(0x69, 0x69, 0x69));
    p.setColor(QPalette::Highlight, QColor(0x4a, 0x90, 0xd9));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x00, 0x66, 0xcc));
    // A colour set without a group applies to the active, inactive and disabled groups alike.
    // These three overrides therefore have to follow the general ones, which would overwrite them.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9a, 0x9a, 0x9a));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9a, 0x9a, 0x9a));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9a, 0x9a, 0x9a));
    return p;
}

}  // namespace

void apply_light_theme(QApplication& app) {
    // create() returns null when the style is not available; the current style then stays and
    // still gets the palette and font.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    app.setPalette(light_palette());
    QFont base = font_named(QStringLiteral("Segoe UI"), 9);
    app.setFont(base);
}

QFont font_named(const QString& family, int point_size, bool bold) {
    QFont font;
    if (family == QStringLiteral("Segoe UI")) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    } else if (family == QStringLiteral("Consolas")) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setStyleHint(QFont::Monospace);
    } else {
        // The requested name is not used here: "Arial" and an unknown family get the same
        // candidates, tried in this order.
        font.setStyleHint(QFont::SansSerif);
        font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                          QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")});
    }
    font.setPointSize(point_size);
    font.setBold(bold);
    // Name the family the desktop really picked, so that the emoji font after it only ever
    // serves as the fallback: given first, it would also draw digits and blanks.
    const QString resolved = QFontInfo(font).family();
    // This replaces the whole family list, including the four candidates above. If the match was
    // DejaVu Sans, the font ends up with exactly DejaVu Sans and the emoji family.
    font.setFamilies({resolved, emoji_family});
    return font;
}

void apply_explorer_tree_style(QTreeView& tree) {
    tree.setStyleSheet(
        QStringLiteral("QTreeView { background: white; color: black; }"
                       "QTreeView::item { height: 25px; }"
                       "QHeaderView::section { background: #f0f0f0; color: black; padding: 2px 4px;"
                       " border-style: outset; border-width: 1px;"
                       " border-color: white #a0a0a0 #a0a0a0 white; }"));
    // The view may measure one row and use that height for all, which holds because the style
    // sheet fixes the height of every item.
    tree.setUniformRowHeights(true);
}

void set_width_in_characters(QLineEdit& entry, int characters) {
    const int per_char = entry.fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Room for the frame and the text margins besides the characters themselves.
    const int width = per_char * characters + 12;
    // The entry asks for its width in characters and gives up a third of it before the
    // window's minimum size would cut off the controls beside it.
    entry.setMaximumWidth(width);
    // Multiplying first matters in integer arithmetic, as 2 / 3 alone is 0. With digits 7 pixels
    // wide and 15 characters, the width is 117 and the minimum 78.
    entry.setMinimumWidth(width * 2 / 3);
    entry.setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The width is fixed, so switching between the given captions does not move the neighbours. A
// widest caption of 70 pixels gives 94; one of 20, or an empty list, gives the lower bound of 56.
void fit_button_to(QPushButton& button, const QStringList& captions) {
    int widest = 0;
    for (const QString& c : captions)
        widest = std::max(widest, button.fontMetrics().horizontalAdvance(c));
    button.setFixedWidth(std::max(widest + 24, 56));
}

}  // namespace zandrel::ui
