#pragma once
// The texts the text views write for a fetch, and the status each outcome leaves.
#include <string>

#include "website/page_fetch.h"
#include "website/page_views.h"

namespace zandrel::website {

struct Rendering {
    StyledTexts texts;
    Status status;
};

// Rich form: the heading and "Connecting" lines written before the fetch, then the outcome.
StyledTexts rich_intro(const std::string& address);
Rendering rich_outcome(const std::string& address, const PageFetchResult& result);

// Plain form: the same two steps.
StyledTexts plain_intro(const std::string& address);
Rendering plain_outcome(const std::string& address, const PageFetchResult& result);

// The fixed notice; access_time is the local time it is built, "%Y-%m-%d %H:%M:%S".
StyledTexts minimal_notice(const std::string& address, const std::string& access_time);

}  // namespace zandrel::website
