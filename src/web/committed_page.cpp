#include "web/committed_page.h"

#include <webkit2/webkit2.h>

namespace tolvin {
namespace {

constexpr const char* kFollowedKey = "tolvin-committed-followed";
constexpr const char* kUrlKey = "tolvin-committed-url";

void loadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // At the commit the view's URL is that of the page now on screen (after any redirect).
  const char* uri = webkit_web_view_get_uri(web);
  g_object_set_data_full(G_OBJECT(web), kUrlKey, uri ? g_strdup(uri) : nullptr, g_free);
}

}  // namespace

void followCommittedPage(WebKitWebView* web) {
  if (g_object_get_data(G_OBJECT(web), kFollowedKey) != nullptr) return;
  g_object_set_data(G_OBJECT(web), kFollowedKey, GINT_TO_POINTER(1));
  g_signal_connect(web, "load-changed", G_CALLBACK(loadChanged), nullptr);
}

std::optional<std::string> committedPageUrl(WebKitWebView* web) {
  const auto* uri = static_cast<const char*>(g_object_get_data(G_OBJECT(web), kUrlKey));
  return uri ? std::optional<std::string>(uri) : std::nullopt;
}

}  // namespace tolvin
