#pragma once
// What the text views show of a page: its title, its description and a short content text,
// pulled out of the HTML with regular expressions. The rich form looks for the website's known
// sections; the plain form shows the page's text. All texts are UTF-8.
#include <optional>
#include <string>

namespace zandrel::website {

// The first <title>, tags removed and trimmed. The rich form finds a title written over several
// lines; the plain form does not.
std::optional<std::string> find_title_rich(const std::string& html);
std::optional<std::string> find_title_plain(const std::string& html);

// The content= text of the first <meta name="description">, verbatim. The rich form accepts
// either quote character and stops at the next quote of either kind (so an apostrophe ends it);
// the plain form accepts double quotes only.
std::optional<std::string> find_description_rich(const std::string& html);
std::optional<std::string> find_description_plain(const std::string& html);

// Heading, lead text, the first four key features and every figure, one part per line; the
// page's plain text (600 characters at most) when none of them is there.
std::string extract_enhanced_website_content(const std::string& html);

// The page's plain text without scripts and styles, 500 characters at most.
std::string extract_website_content(const std::string& html);

}  // namespace zandrel::website
