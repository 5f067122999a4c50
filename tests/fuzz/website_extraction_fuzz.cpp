// The website tab's content extractions on arbitrary pages.
#include <cstddef>
#include <cstdint>

#include "website/content_extraction.h"

// The results are dropped, so an input fails only by a crash or an escaping exception. The string
// is built with its length, which keeps zero bytes inside the page.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string html(reinterpret_cast<const char*>(data), size);
    (void)zandrel::website::find_title_rich(html);
    (void)zandrel::website::find_title_plain(html);
    (void)zandrel::website::find_description_rich(html);
    (void)zandrel::website::find_description_plain(html);
    (void)zandrel::website::extract_enhanced_website_content(html);
    (void)zandrel::website::extract_website_content(html);
    return 0;
}
