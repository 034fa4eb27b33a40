// The main menu in the real web app window: its commands reach the web view, and do nothing
// (help aside) while there is no window yet.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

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
  for (const auto& command : {a.openSettings, a.reload, a.zoomReset, a.zoomIn, a.zoomOut,
                              a.goBack, a.goForward, a.goHome}) {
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

}  // namespace
}  // namespace tolvin
