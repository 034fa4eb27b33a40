#include "web/webkit_page.h"

#include <webkit2/webkit2.h>

#include <memory>

#include "core/text.h"

namespace tolvin {
namespace {

struct PendingCall {
  std::function<void(bool)> done;
};

void called(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  if (pending->done) pending->done(value != nullptr);
}

}  // namespace

void callInPage(WebKitWebView* web, const PageCall& call, std::function<void(bool)> done) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : call.arguments) {
    // Script strings are Unicode text: bytes that are not UTF-8 become U+FFFD.
    g_variant_builder_add(&arguments, "{sv}", name.c_str(),
                          g_variant_new_string(decodeUtf8Lossy(value).c_str()));
  }
  webkit_web_view_call_async_javascript_function(
      web, call.body.c_str(), static_cast<gssize>(call.body.size()),
      g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, called,
      new PendingCall{std::move(done)});
}

}  // namespace tolvin
