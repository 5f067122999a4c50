#include "website/view/web_engine_html_view.h"

#ifdef ZANDREL_WITH_WEBENGINE
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <stdexcept>

namespace zandrel::website {
namespace {

// Pages' console messages stay out of the client's output.
class QuietPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
};

}  // namespace

WebEngineHtmlView::WebEngineHtmlView(QWidget* parent) : QWebEngineView(parent) {
    setPage(new QuietPage(this));
    // Style sheets, forms, text selection and the (in-memory) cache are always on in WebEngine.
    QWebEngineSettings* s = settings();
    s->setAttribute(QWebEngineSettings::ShowScrollBars, true);
    s->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    connect(this, &QWebEngineView::loadStarted, this, [this] { page_shown_ = false; });
    connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) { page_shown_ = ok; });
}

void WebEngineHtmlView::load_url(const std::string& url) {
    load(QUrl(QString::fromStdString(url)));
}

void WebEngineHtmlView::set_html(const std::string& html, const std::string& base_url) {
    // setHtml navigates to a percent-encoded data: address, which the engine refuses beyond
    // 2 MB without a word; say so, so the caller can fall back instead of showing nothing.
    constexpr qsizetype data_address_limit = 2 * 1024 * 1024;
    const QString text = QString::fromStdString(html);
    if (QUrl::toPercentEncoding(text).size() > data_address_limit)
        throw std::runtime_error("page too large for the HTML view");
    // The base address lets the page's relative style sheets and images load.
    setHtml(text, QUrl(QString::fromStdString(base_url)));
}

std::optional<std::string> WebEngineHtmlView::current_url() const {
    if (!page_shown_) return std::string();
    return url().toString().toStdString();
}

}  // namespace zandrel::website
#endif
