#pragma once
// The text views of the website tab: the rich view with its six named styles, the plain view
// and the read-only fixed notice. A click on a link opens the website in the desktop browser.
#include <QTextBrowser>

#include "desktop/desktop.h"
#include "website/page_views.h"

namespace zandrel::website {

class StyledTextView : public QTextBrowser, public TextView {
    Q_OBJECT
  public:
    enum class Look { rich, plain, notice };

    StyledTextView(Look look, Desktop& desktop, std::string address, QWidget* parent = nullptr);

    void clear() override;
    void append(const StyledTexts& texts) override;

    Look look() const { return look_; }

  private:
    QTextCharFormat format_of(TextStyle style) const;

    Look look_;
    Desktop& desktop_;
    std::string address_;
};

}  // namespace zandrel::website
