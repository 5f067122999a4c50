#pragma once
// The website tab's logic: which page view it uses, how it falls back from one to the next, and
// what Go, Refresh and External do. It moves only forward through its states:
//   starting -> html_loading -> html_showing
//   starting -> chromium
//   starting | html_loading -> rich_text;  starting | chromium -> plain_text
//   rich_text | plain_text -> notice (when the text view itself cannot be built)
#include <QObject>
#include <chrono>
#include <functional>
#include <string>

#include "desktop/desktop.h"
#include "website/page_fetch.h"
#include "website/page_views.h"

namespace zandrel::website {

class ZandrelBrowser : public QObject {
    Q_OBJECT
  public:
    enum class State {
        starting,
        html_loading,
        html_showing,
        chromium,
        rich_text,
        plain_text,
        notice
    };
    // Runs fn on the UI thread after the delay; a QTimer by default, a recorder in tests.
    using RunLater = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    ZandrelBrowser(PageViewHost& host, PageFetcher& fetcher, Desktop& desktop, std::string address,
                   RunLater run_later = {}, QObject* parent = nullptr);

    // Chooses the view 100 ms later, so the window shows before any view work starts.
    void init_zandrel_browser();
    // Go and Return in the address bar.
    void load_zandrel_url();
    void refresh_zandrel_browser();
    // External: always the website, never the bar's text.
    void open_external();

    void show_minimal_browser();
    void load_enhanced_website_content();
    void load_actual_website_content();

    State state() const { return state_; }
    const std::string& address() const { return address_; }

  private:
    void init_browser_after_startup();
    void init_html_browser();
    void check_html_browser_loading();
    void load_html_content_manually();
    void on_manual_fetch(const PageFetchResult& result);
    void init_cef_browser();
    void init_enhanced_simple_browser();
    void init_simple_browser();
    void take_down_html_view();
    // Starts a fetch for the text view; results of an older render are dropped.
    void fetch_into_text_view(FetchForm form);
    void open_in_desktop_browser(const std::string& url);

    PageViewHost& host_;
    PageFetcher& fetcher_;
    Desktop& desktop_;
    std::string address_;
    std::string host_name_;
    RunLater run_later_;
    State state_ = State::starting;

    // The active view is whichever of these is set, tested in this order.
    HtmlView* html_frame_ = nullptr;
    ChromiumBrowser* cef_browser_ = nullptr;
    TextView* simple_browser_text_ = nullptr;
    unsigned text_render_ = 0;
};

}  // namespace zandrel::website
