#pragma once
// What the website tab's logic needs from the page views and from the tab around them. The
// widgets implement these; tests drive the logic with fakes.
#include <optional>
#include <string>
#include <vector>

namespace zandrel::website {

// The text views' named styles; plain is the view's own look.
enum class TextStyle { plain, title, header, link, success, warning, error };

struct StyledText {
    std::string text;
    TextStyle style = TextStyle::plain;
    bool operator==(const StyledText&) const = default;
};
using StyledTexts = std::vector<StyledText>;

// Blue: in progress or neutral; green: success; orange: a fallback or degraded result;
// red: failure.
enum class StatusColour { blue, green, orange, red };

struct Status {
    std::string text;
    StatusColour colour = StatusColour::blue;
    bool operator==(const Status&) const = default;
};

// The embedded HTML view.
class HtmlView {
  public:
    virtual ~HtmlView() = default;
    virtual void load_url(const std::string& url) = 0;
    virtual void set_html(const std::string& html, const std::string& base_url) = 0;
    // The address shown now; nothing when the view cannot tell.
    virtual std::optional<std::string> current_url() const = 0;
};

// The Chromium-based browser.
class ChromiumBrowser {
  public:
    virtual ~ChromiumBrowser() = default;
    virtual void load_url(const std::string& url) = 0;
    virtual void reload() = 0;
};

// A rich or plain text view.
class TextView {
  public:
    virtual ~TextView() = default;
    virtual void clear() = 0;
    virtual void append(const StyledTexts& texts) = 0;
};

// The tab: its address bar, its status label and the area that holds the active view. Each
// create_ builds its view in that area, filling it, and throws when it cannot.
class PageViewHost {
  public:
    virtual ~PageViewHost() = default;

    virtual bool html_view_available() const = 0;
    virtual bool chromium_browser_available() const = 0;

    virtual HtmlView& create_html_view() = 0;
    // Removes and deletes the HTML view.
    virtual void take_down_html_view() = 0;
    // Created as a child of the area, sized to it, loading url; follows the area's size.
    virtual ChromiumBrowser& create_chromium_browser(const std::string& url) = 0;
    virtual TextView& create_rich_text_view() = 0;
    virtual TextView& create_plain_text_view() = 0;
    // The read-only notice shown when no text view can be built.
    virtual void show_notice(const StyledTexts& texts) = 0;

    virtual void set_status(const Status& status) = 0;
    virtual std::string address_bar_text() const = 0;
    virtual void set_address_bar_text(const std::string& text) = 0;
};

}  // namespace zandrel::website
