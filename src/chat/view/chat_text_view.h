#pragma once
// The scrolling text view of the room and of private conversations: renders the spans that
// chat/ decides, keeps links clickable (opened through Desktop) and fetched images visible.
// Read-only to the user; every insertion is one edit block of the document and ends scrolled
// to the end.
#include <QImage>
#include <QTextEdit>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "chat/chat_line.h"
#include "desktop/desktop.h"

class QTextCursor;

namespace zandrel::chat {

// Consolas 10, with a fixed-pitch fallback where it is not installed.
QFont chat_font(bool bold = false);

class ChatTextView : public QTextEdit {
    Q_OBJECT
  public:
    explicit ChatTextView(Desktop& desktop, QWidget* parent = nullptr);

    void append_line(const ChatLine& line);
    // Replaces the whole content with these lines.
    void replace_with_lines(const std::vector<ChatLine>& lines);
    // Untagged text at the end (the log as read at start-up).
    void append_text(const QString& text);
    // The image at the end, then a line break. The image stays referenced for the life of
    // the view, like chat_images.
    void append_image(const QImage& image);
    void clear_all();
    // Hides every line whose sender (its span tagged "nickname_{n}" or "user_{n}") is one of
    // `senders`, and shows again the other lines hidden so; the text stays in the document.
    void hide_lines_of(const std::set<std::string>& senders);

    const std::vector<QImage>& chat_images() const { return chat_images_; }
    // The tag names of the character at a document position.
    std::vector<std::string> tags_at(int position) const;
    // Opens the link of the character at a viewport point, if it carries one.
    void on_url_click(const QPoint& viewport_point);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    void insert_spans(QTextCursor& cursor, const ChatLine& line);
    void scroll_to_end();
    QTextCharFormat format_at(int position) const;
    // The document position of the character under a viewport point, or -1.
    int position_at(const QPoint& viewport_point) const;
    QTextCharFormat format_of(const ChatSpan& span) const;
    const QTextCharFormat& cached_format(const ChatSpan& span);

    Desktop& desktop_;
    std::vector<QImage> chat_images_;
    // Video labels: the link bound last to each video id.
    std::map<std::string, std::string> video_links_;
    QCursor default_cursor_;
    std::unordered_map<std::string, QTextCharFormat> format_cache_;
};

}  // namespace zandrel::chat
