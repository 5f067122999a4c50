#pragma once
// The embedded HTML view on Qt WebEngine.
#ifdef ZANDREL_WITH_WEBENGINE
#include <QWebEngineView>

#include "website/page_views.h"

namespace zandrel::website {

class WebEngineHtmlView : public QWebEngineView, public HtmlView {
    Q_OBJECT
  public:
    explicit WebEngineHtmlView(QWidget* parent = nullptr);

    void load_url(const std::string& url) override;
    void set_html(const std::string& html, const std::string& base_url) override;
    // The address of the page shown; empty while a load runs or after it failed, since then
    // the view shows the engine's own error page, not the address.
    std::optional<std::string> current_url() const override;

  private:
    bool page_shown_ = false;
};

}  // namespace zandrel::website
#endif
