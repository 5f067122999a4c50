#pragma once
// The window's look: a flat light theme and the fonts the widgets ask for by their Windows
// names, mapped to what this desktop has.
#include <QFont>
#include <QString>
#include <QStringList>

class QApplication;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace zandrel::ui {

// Fusion with a light palette: flat, light, and the same on every desktop.
void apply_light_theme(QApplication& app);

// "Segoe UI" -> the desktop's UI font, "Consolas" -> its fixed font, "Arial" (and anything
// else) -> a sans-serif font; all at the given point size, with the colour emoji font as the
// fallback so that emoji render in colour.
QFont font_named(const QString& family, int point_size, bool bold = false);

// The white tree with 25-pixel rows and raised light-grey headings.
void apply_explorer_tree_style(QTreeView& tree);

// Sizes an entry to so many average characters.
void set_width_in_characters(QLineEdit& entry, int characters);

// Makes a button just wide enough for the longest of the captions it shows.
void fit_button_to(QPushButton& button, const QStringList& captions);

}  // namespace zandrel::ui
