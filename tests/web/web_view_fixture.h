#pragma once

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/args.h"
#include "support/page_server.h"

namespace tolvin::testing {

// A GTK window holding a fresh WebKitWebView on the display, and a page server on 127.0.0.1.
// The pieces under test are attached by each test before its first load.
class WebViewFixture : public ::testing::Test {
 protected:
  WebViewFixture();
  ~WebViewFixture() override;

 public:
  // Runs the main loop until `done` holds; false when `limit` passed first.
  static bool runUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

 protected:
  // Loads `url` and waits for it to finish.
  void load(const std::string& url);
  // The value of a script expression in the page, as JSON.
  Json evaluate(const std::string& script);
  // The visible message dialogs of this process.
  static std::vector<GtkWidget*> messageDialogs();
  static std::string dialogText(GtkWidget* dialog);

  PageServer server_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_ = nullptr;
};

}  // namespace tolvin::testing
