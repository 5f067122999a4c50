/*
 * Shows chat lines in a read-only text document and turns clicks on them into opened links. Each
 * tagged span becomes text whose character format carries its tags and video id as custom
 * properties, so the document itself holds what later lookups need. hide_lines_of reads the tags
 * back per block to find a line's sender, and a click goes from a viewport point to a document
 * position to those properties. New content goes in at the end or replaces everything, and the
 * view then scrolls down.
 */
#include "chat/view/chat_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

namespace zandrel::chat {

namespace {

constexpr int tags_property = QTextFormat::UserProperty + 1;
constexpr int video_id_property = QTextFormat::UserProperty + 2;

// The sender a line's tags name: a live room line's "nickname_{n}", a history line's
// "user_{n}"; empty for system lines, own history lines and untagged text.
QString sender_of(const QTextBlock& block) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QStringList tags = it.fragment().charFormat().property(tags_property).toStringList();
        for (const QString& tag : tags)
            for (const QLatin1StringView prefix :
                 {QLatin1StringView("nickname_"), QLatin1StringView("user_")})
                if (tag.startsWith(prefix)) return tag.mid(prefix.size());
    }
    return {};
}

}  // namespace

QFont chat_font(bool bold) {
    QFont font(QStringLiteral("Consolas"), 10);
    font.setStyleHint(QFont::TypeWriter);
    font.setBold(bold);
    return font;
}

ChatTextView::ChatTextView(Desktop& desktop, QWidget* parent)
    : QTextEdit(parent), desktop_(desktop) {
    setReadOnly(true);
    // Keeps the document from recording an undo step for every line added.
    setUndoRedoEnabled(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(chat_font());
    document()->setDefaultFont(chat_font());
    document()->setDocumentMargin(5);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    setPalette(p);
    // Without tracking, move events arrive only while a button is held, and the cursor would not
    // change over a link.
    viewport()->setMouseTracking(true);
    default_cursor_ = viewport()->cursor();
}

QTextCharFormat ChatTextView::format_of(const ChatSpan& span) const {
    QTextCharFormat format;
    // A span without tags stays plain even if it has a colour or link; insert_spans makes the same
    // choice.
    if (span.tags.empty()) return format;
    QStringList tags;
    for (const auto& t : span.tags) tags << QString::fromStdString(t);
    format.setProperty(tags_property, tags);
    if (!span.color.empty()) format.setForeground(QColor(QString::fromStdString(span.color)));
    if (span.bold) {
        format.setFontFamilies(chat_font().families());
        format.setFontPointSize(10);
        format.setFontWeight(QFont::Bold);
    }
    if (span.underline) format.setFontUnderline(true);
    if (!span.link.empty()) {
        // Makes anchorAt report the link for the hand cursor; clicks go by the tags and video id
        // instead.
        format.setAnchor(true);
        format.setAnchorHref(QString::fromStdString(span.link));
    }
    if (!span.video_id.empty())
        format.setProperty(video_id_property, QString::fromStdString(span.video_id));
    return format;
}

const QTextCharFormat& ChatTextView::cached_format(const ChatSpan& span) {
    // A long history repeats a few formats thousands of times; each is built once.
    std::string key = span.color + (span.bold ? "|b" : "|") + (span.underline ? "u|" : "|") +
                      span.link + '|' + span.video_id;
    // Tags are part of the key because they are stored in the format: two alike spans from
    // different senders must not share one, or hiding one sender would hide the other's lines.
    for (const auto& t : span.tags) key += '|' + t;
    auto it = format_cache_.find(key);
    if (it == format_cache_.end())
        it = format_cache_.emplace(std::move(key), format_of(span)).first;
    return it->second;
}

void ChatTextView::insert_spans(QTextCursor& cursor, const ChatLine& line) {
    const QTextCharFormat plain;
    for (const auto& span : line) {
        // Remembered for on_url_click; a later span with the same id replaces the link.
        if (!span.video_id.empty()) video_links_[span.video_id] = span.link;
        cursor.insertText(QString::fromStdString(span.text),
                          span.tags.empty() ? plain : cached_format(span));
    }
}

// No line break is added here, so the spans must bring their own. The edit block makes the inserts
// one change for the layout.
void ChatTextView::append_line(const ChatLine& line) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    insert_spans(cursor, line);
    cursor.endEditBlock();
    scroll_to_end();
}

void ChatTextView::replace_with_lines(const std::vector<ChatLine>& lines) {
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setCharFormat(QTextCharFormat());
    for (const auto& line : lines) insert_spans(cursor, line);
    cursor.endEditBlock();
    scroll_to_end();
}

void ChatTextView::append_text(const QString& text) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    cursor.insertText(text, QTextCharFormat());
    cursor.endEditBlock();
    scroll_to_end();
}

void ChatTextView::append_image(const QImage& image) {
    chat_images_.push_back(image);
    // Numbered after the push, so the first image is chat-image:1 and each later one gets a new
    // name.
    const QString name = QStringLiteral("chat-image:%1").arg(chat_images_.size());
    document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    QTextImageFormat format;
    format.setName(name);
    format.setWidth(image.width());
    format.setHeight(image.height());
    cursor.insertImage(format);
    cursor.insertText(QStringLiteral("\n"), QTextCharFormat());
    cursor.endEditBlock();
    scroll_to_end();
}

// Leaves chat_images_ alone, so names of later images do not repeat earlier ones.
void ChatTextView::clear_all() {
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setCharFormat(QTextCharFormat());
}

void ChatTextView::hide_lines_of(const std::set<std::string>& senders) {
    bool changed = false;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QString sender = sender_of(block);
        const bool hidden = !sender.isEmpty() && senders.count(sender.toStdString()) > 0;
        // Equal values mean the block is in the wrong state: visible but to be hidden, or hidden
        // but to be shown again.
        if (block.isVisible() == hidden) {
            block.setVisible(!hidden);
            changed = true;
        }
    }
    if (!changed) return;
    // Changing a block's visibility does not lay out the text again by itself.
    document()->markContentsDirty(0, document()->characterCount());
    scroll_to_end();
}

void ChatTextView::scroll_to_end() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

QTextCharFormat ChatTextView::format_at(int position) const {
    // The format of a character is the one a cursor reports just after it.
    QTextCursor cursor(document());
    cursor.setPosition(position);
    // At the end of the document no character follows, so an empty format is returned.
    if (!cursor.movePosition(QTextCursor::NextCharacter)) return {};
    return cursor.charFormat();
}

std::vector<std::string> ChatTextView::tags_at(int position) const {
    std::vector<std::string> tags;
    for (const auto& t : format_at(position).property(tags_property).toStringList())
        tags.push_back(t.toStdString());
    return tags;
}

int ChatTextView::position_at(const QPoint& viewport_point) const {
    // hitTest wants document coordinates: a click at y 20 with the view scrolled by 300 is at 320.
    // Off the text it returns -1.
    const QPointF offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    return document()->documentLayout()->hitTest(QPointF(viewport_point) + offset, Qt::ExactHit);
}

void ChatTextView::on_url_click(const QPoint& viewport_point) {
    const int position = position_at(viewport_point);
    if (position < 0) return;
    for (const auto& tag : tags_at(position)) {
        if (tag.starts_with("url_")) {
            desktop_.open_url(tag.substr(4));
            return;
        }
    }
    const std::string video =
        format_at(position).property(video_id_property).toString().toStdString();
    // Reached when no url_ tag matched; an empty id means the text is no video link.
    if (auto it = video_links_.find(video); !video.empty() && it != video_links_.end())
        desktop_.open_url(it->second);
}

void ChatTextView::mousePressEvent(QMouseEvent* event) {
    // Opens on press; the base class still gets the event, so selecting text works.
    if (event->button() == Qt::LeftButton) on_url_click(event->position().toPoint());
    QTextEdit::mousePressEvent(event);
}

void ChatTextView::mouseMoveEvent(QMouseEvent* event) {
    // anchorAt takes viewport coordinates, so no scroll offset is added here.
    if (anchorAt(event->position().toPoint()).isEmpty())
        viewport()->setCursor(default_cursor_);
    else
        viewport()->setCursor(Qt::PointingHandCursor);
    QTextEdit::mouseMoveEvent(event);
}

}  // namespace zandrel::chat
