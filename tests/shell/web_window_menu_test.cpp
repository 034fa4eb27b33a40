// The main menu in the real web app window: its commands reach the web view, and do nothing
// (help aside) while there is no window yet.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "build_config.h"
#include "shell/gtk_test_support.h"
#include "shell/main_menu_gtk.h"
#include "support/temp_dir.h"
#include "web/main_window.h"

namespace tolvin {
namespace {

class WebWindowMenuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void TearDown() override {
    window_.reset();
    testing::settle();
  }

  // A window on a service that never answers; its delayed work is never run.
  void makeWindow() {
    MainWindowHooks hooks;
    hooks.after = [](std::chrono::milliseconds, std::function<void()>) {};
    hooks.dataFolder = dir_.path() / "web";
    hooks.frameFile = dir_.path() / "TolvinMain.frame";
    window_ = std::make_unique<MainWindow>("http://127.0.0.1:9/", std::move(hooks));
  }
  MainMenuActions actions() {
    return webWindowActions([this] { return window_.get(); },
                            [this](const std::string& url) { opened_.push_back(url); });
  }
  double zoom() const { return webkit_web_view_get_zoom_level(window_->web()); }

  testing::TempDir dir_;
  std::unique_ptr<MainWindow> window_;
  std::vector<std::string> opened_;
};

TEST_F(WebWindowMenuTest, BeforeTheWindowExistsOnlyHelpDoesAnything) {
  const MainMenuActions a = actions();
  for (const auto& command : {a.openSettings, a.reload, a.zoomReset, a.zoomIn, a.zoomOut, a.goBack,
                              a.goForward, a.goHome}) {
    command();
  }
  EXPECT_TRUE(opened_.empty());
  a.openHelp();
  EXPECT_EQ(opened_, std::vector<std::string>{TOLVIN_WEBSITE});
  EXPECT_FALSE(a.checkUpdatesMenu || a.quit || a.showMain) << "the owner's to set";
}

TEST_F(WebWindowMenuTest, ZoomStepsAndKeysReachTheWebViewAndPagesOpenInTheWindow) {
  makeWindow();
  const MainMenuActions a = actions();
  window_->setMenuBar(buildMainMenu(window_->window(), a));
  window_->show();
  ASSERT_TRUE(testing::pumpUntil([&] { return gtk_window_is_active(window_->window()) != 0; }));

  a.zoomIn();
  a.zoomIn();
  EXPECT_EQ(zoom(), 1.2000000000000002);
  for (int i = 0; i < 30; ++i) a.zoomIn();
  EXPECT_EQ(zoom(), 3.0);
  testing::pressKey("0", {"Control_L"});
  EXPECT_TRUE(testing::pumpUntil([&] { return zoom() == 1.0; })) << zoom();
  testing::pressKey("minus", {"Control_L"});
  EXPECT_TRUE(testing::pumpUntil([&] { return zoom() == 0.9; })) << zoom();
  for (int i = 0; i < 10; ++i) a.zoomOut();
  EXPECT_EQ(zoom(), 0.5);
  a.zoomReset();
  EXPECT_EQ(zoom(), 1.0);

  // Settings and Home load their paths of the service in this window, never the browser.
  const auto showing = [&](const char* url) {
    return testing::pumpUntil([&] {
      const char* uri = webkit_web_view_get_uri(window_->web());
      return uri != nullptr && g_str_equal(uri, url);
    });
  };
  a.openSettings();
  EXPECT_TRUE(showing("http://127.0.0.1:9/settings"));
  a.goHome();
  EXPECT_TRUE(showing("http://127.0.0.1:9/"));
  a.goBack();  // no history to speak of: nothing breaks
  a.goForward();
  EXPECT_TRUE(opened_.empty());

  // The menu bar sits above the page.
  GtkWidget* web = GTK_WIDGET(window_->web());
  int webX = -1, webY = -1;
  gtk_widget_translate_coordinates(web, GTK_WIDGET(window_->window()), 0, 0, &webX, &webY);
  EXPECT_GT(webY, 0);
}

// With the page focused, the Edit menu's commands act on the page's own selection and fields.
TEST_F(WebWindowMenuTest, EditingCommandsGoToThePageWhenItHasTheFocus) {
  makeWindow();
  GtkWidget* bar = buildMainMenu(window_->window(), actions());
  window_->setMenuBar(bar);
  window_->show();
  WebKitWebView* web = window_->web();
  ASSERT_TRUE(testing::pumpUntil([&] { return !webkit_web_view_is_loading(web); }));
  webkit_web_view_load_html(
      web, "<input id=f value=hello><script>document.getElementById('f').focus()</script>",
      "http://127.0.0.1:9/");
  ASSERT_TRUE(testing::pumpUntil([&] {
    const char* uri = webkit_web_view_get_uri(web);
    return !webkit_web_view_is_loading(web) && uri != nullptr &&
           g_str_equal(uri, "http://127.0.0.1:9/");
  }));
  gtk_widget_grab_focus(GTK_WIDGET(web));
  // The field's text as the page has it.
  const auto fieldText = [&] {
    // Shared with the callback, which may outlive this wait when the page never answers.
    using Answer = std::shared_ptr<std::optional<std::string>>;
    const Answer text = std::make_shared<std::optional<std::string>>();
    webkit_web_view_evaluate_javascript(
        web, "document.getElementById('f').value", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<Answer> out(static_cast<Answer*>(data));
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          **out = "?";
          if (value == nullptr) return;
          gchar* s = jsc_value_to_string(value);
          **out = s;
          g_free(s);
          g_object_unref(value);
        },
        new Answer(text));
    testing::pumpUntil([&] { return text->has_value(); });
    return text->value_or("");
  };
  const auto choose = [&](const char* title) {
    gtk_menu_item_activate(GTK_MENU_ITEM(testing::menuItem(bar, "Edit", title)));
  };
  choose("Select All");
  choose("Cut");
  EXPECT_TRUE(testing::pumpUntil([&] { return fieldText().empty(); }));
  choose("Paste");
  EXPECT_TRUE(testing::pumpUntil([&] { return fieldText() == "hello"; }));
  choose("Undo");
  EXPECT_TRUE(testing::pumpUntil([&] { return fieldText().empty(); }));
}

}  // namespace
}  // namespace tolvin
