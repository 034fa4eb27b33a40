#pragma once

#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace tolvin {

// The page on screen speaks for itself, not the page being loaded. From the moment a load
// starts, the web view's URL names the page to come, while the page on screen, possibly of
// another site, is still live: it can post messages, ask for the camera and run the scripts
// sent to the view until the new page commits. What a page may do therefore goes by the URL
// of the last committed load.

// Starts keeping the URL of each committed load of `web`, for as long as it lives. Call it
// before the first load; calling it again does nothing.
void followCommittedPage(WebKitWebView* web);

// The URL of the page `web` shows: that of its last committed load. None before the first
// commit, or when the web view is not followed.
std::optional<std::string> committedPageUrl(WebKitWebView* web);

}  // namespace tolvin
