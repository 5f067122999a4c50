#pragma once
// The "Zandrel" tab: an address bar with Go, Refresh and External, the status label
// browser_status, and browser_frame, which holds whichever page view is active.
#include <QWidget>
#include <memory>
#include <string>

#include "desktop/desktop.h"
#include "website/page_fetch.h"
#include "website/page_views.h"
#include "website/website_address.h"
#include "website/zandrel_browser.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextBrowser;
class QVBoxLayout;

namespace zandrel::website {

struct ZandrelTabOptions {
    std::string address = website_address();
    // Off: the tab behaves as on a machine without the embedded HTML view.
    bool html_view_enabled = true;
};

class ZandrelTab : public QWidget, public PageViewHost {
    Q_OBJECT
  public:
    ZandrelTab(Desktop& desktop, ZandrelTabOptions options = {}, QWidget* parent = nullptr);
    ~ZandrelTab() override;

    ZandrelBrowser& browser() { return *browser_; }
    QLineEdit* address_bar() const { return address_bar_; }
    QLabel* browser_status() const { return browser_status_; }
    QWidget* browser_frame() const { return browser_frame_; }
    QPushButton* go_button() const { return go_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* external_button() const { return external_button_; }
    // The view in browser_frame, if any.
    QWidget* active_view() const { return active_view_; }

    bool html_view_available() const override;
    bool chromium_browser_available() const override;
    HtmlView& create_html_view() override;
    void take_down_html_view() override;
    ChromiumBrowser& create_chromium_browser(const std::string& url) override;
    TextView& create_rich_text_view() override;
    TextView& create_plain_text_view() override;
    void show_notice(const StyledTexts& texts) override;
    void set_status(const Status& status) override;
    std::string address_bar_text() const override;
    void set_address_bar_text(const std::string& text) override;

  private:
    void place(QWidget* view);

    Desktop& desktop_;
    ZandrelTabOptions options_;
    QLineEdit* address_bar_ = nullptr;
    QLabel* browser_status_ = nullptr;
    QWidget* browser_frame_ = nullptr;
    QVBoxLayout* frame_layout_ = nullptr;
    QPushButton* go_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* external_button_ = nullptr;
    QWidget* active_view_ = nullptr;
    QWidget* html_view_widget_ = nullptr;
    // Declared before the browser, so results still running are dropped after it is gone.
    std::unique_ptr<ThreadedPageFetcher> fetcher_;
    std::unique_ptr<ZandrelBrowser> browser_;
};

// Adds the "Zandrel" tab to the notebook and schedules the choice of its view.
ZandrelTab* create_zandrel_tab(QTabWidget& notebook, Desktop& desktop,
                               ZandrelTabOptions options = {});

}  // namespace zandrel::website
