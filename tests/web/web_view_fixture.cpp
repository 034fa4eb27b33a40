#include "web/web_view_fixture.h"

#include <cstdlib>

namespace tolvin::testing {

WebViewFixture::WebViewFixture() {
  // Xvfb has no GPU: WebKit draws without compositing.
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  static const bool displayed = gtk_init_check(nullptr, nullptr);
  if (!displayed) throw std::runtime_error("no display");
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
  web_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_));
  gtk_widget_show_all(window_);
}

WebViewFixture::~WebViewFixture() {
  for (GtkWidget* dialog : messageDialogs()) gtk_widget_destroy(dialog);
  gtk_widget_destroy(window_);
  runUntil([] { return false; }, std::chrono::milliseconds(50));
}

bool WebViewFixture::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  bool expired = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done()) {
    if (expired) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(timer);
  return true;
}

void WebViewFixture::load(const std::string& url) {
  bool finished = false;
  const gulong handler = g_signal_connect(
      web_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
      }),
      &finished);
  webkit_web_view_load_uri(web_, url.c_str());
  const bool loaded = runUntil([&] { return finished; });
  g_signal_handler_disconnect(web_, handler);
  ASSERT_TRUE(loaded) << url;
}

Json WebViewFixture::evaluate(const std::string& script) {
  struct Answer {
    bool done = false;
    std::string json;
  } answer;
  webkit_web_view_evaluate_javascript(
      web_, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          char* json = jsc_value_to_json(value, 0);
          a->json = json != nullptr ? json : "null";
          g_free(json);
          g_object_unref(value);
        } else {
          a->json = Json({{"error", error->message}}).dump();
          g_error_free(error);
        }
        a->done = true;
      },
      &answer);
  EXPECT_TRUE(runUntil([&] { return answer.done; })) << script;
  return Json::parse(answer.json, nullptr, false);
}

std::vector<GtkWidget*> WebViewFixture::messageDialogs() {
  std::vector<GtkWidget*> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    auto* widget = GTK_WIDGET(w->data);
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget)) found.push_back(widget);
  }
  g_list_free(windows);
  return found;
}

std::string WebViewFixture::dialogText(GtkWidget* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  std::string s = text != nullptr ? text : "";
  g_free(text);
  return s;
}

}  // namespace tolvin::testing
