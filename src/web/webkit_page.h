#pragma once

#include <functional>
#include <string>

#include "web/page_scripts.h"

typedef struct _WebKitWebView WebKitWebView;

namespace tolvin {

// Runs `call` in the page the web view shows (main frame, the page's own world), its
// arguments passed as string arguments. `done` (optional) learns on the main thread whether it
// ran without throwing; it is not called when the web view is gone first.
void callInPage(WebKitWebView* web, const PageCall& call,
                std::function<void(bool ok)> done = nullptr);

}  // namespace tolvin
