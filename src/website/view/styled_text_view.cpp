#include "website/view/styled_text_view.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QTextCursor>
#include <QUrl>

#include "base/app_log.h"

namespace zandrel::website {
namespace {

QFont font_of(const char* family, int points, bool bold = false) {
    QFont f(QString::fromLatin1(family), points);
    f.setBold(bold);
    return f;
}

QColor colour(const char* name) { return QColor(QString::fromLatin1(name)); }

}  // namespace

// The desktop is kept by reference and used on each link click, so it must outlive the view.
StyledTextView::StyledTextView(Look look, Desktop& desktop, std::string address, QWidget* parent)
    : QTextBrowser(parent), look_(look), desktop_(desktop), address_(std::move(address)) {
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WordWrap);
    document()->setDocumentMargin(20);
    // Stops QTextBrowser from loading the link target into itself; the click still emits
    // anchorClicked, which is handled below.
    setOpenLinks(false);
    // Works on a copy, so roles a look does not set keep their inherited colours.
    QPalette p = palette();
    switch (look_) {
        case Look::rich:
            setFont(font_of("Segoe UI", 10));
            p.setColor(QPalette::Text, colour("#333333"));
            p.setColor(QPalette::Base, colour("#ffffff"));
            p.setColor(QPalette::Highlight, colour("#0078d4"));
            p.setColor(QPalette::HighlightedText, colour("#ffffff"));
            break;
        case Look::plain:
            setFont(font_of("Arial", 10));
            p.setColor(QPalette::Base, colour("#ffffff"));
            break;
        case Look::notice:
            setFont(font_of("Arial", 11));
            p.setColor(QPalette::Base, colour("#f0f8ff"));
            break;
    }
    setPalette(p);
    // The text views can be typed into, yet their links still answer clicks; the notice is
    // read-only.
    if (look_ == Look::notice) {
        setReadOnly(true);
    } else {
        setReadOnly(false);
        // Must follow setReadOnly(false), which resets the flags to plain editing and would take
        // away the mouse access to links.
        setTextInteractionFlags(Qt::TextEditorInteraction | Qt::LinksAccessibleByMouse);
    }
    // The clicked URL can be ignored because format_of() gives each link address_ as its target.
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl&) {
        if (!desktop_.open_url(address_)) log::error("Could not open {} in the browser", address_);
    });
}

// The qualified name is needed: a bare clear() would call this function again without end.
void StyledTextView::clear() { QTextBrowser::clear(); }

// Uses a cursor of its own, so text lands at the end wherever the user has clicked. The cursor
// moves on with each insertion, which keeps the pieces in order, and the explicit format stops one
// piece's style from running into the next.
void StyledTextView::append(const StyledTexts& texts) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    for (const StyledText& t : texts)
        cursor.insertText(QString::fromStdString(t.text), format_of(t.style));
}

// Colours and fonts apply only to the rich look; elsewhere an empty format leaves the view's own
// font and colour.
QTextCharFormat StyledTextView::format_of(TextStyle style) const {
    QTextCharFormat f;
    const bool rich = look_ == Look::rich;
    switch (style) {
        case TextStyle::plain:
            break;
        case TextStyle::title:
            if (!rich) break;
            f.setFont(font_of("Segoe UI", 14, true));
            f.setForeground(colour("#0078d4"));
            break;
        case TextStyle::header:
            if (!rich) break;
            f.setFont(font_of("Segoe UI", 12, true));
            f.setForeground(colour("#323130"));
            break;
        // The one style that works in each look, since it carries the anchor that makes text
        // clickable.
        case TextStyle::link:
            f.setForeground(rich ? colour("#0078d4") : QColor(Qt::blue));
            f.setFontUnderline(true);
            f.setAnchor(true);
            f.setAnchorHref(QString::fromStdString(address_));
            break;
        case TextStyle::success:
            if (rich) f.setForeground(colour("#107c10"));
            break;
        case TextStyle::warning:
            if (rich) f.setForeground(colour("#ff8c00"));
            break;
        case TextStyle::error:
            if (rich) f.setForeground(colour("#d13438"));
            break;
    }
    return f;
}

}  // namespace zandrel::website
