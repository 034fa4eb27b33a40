#pragma once

#include <string>

namespace tolvin {

// What the updater shows the person. Called on the main thread only; the desktop implements it
// with GTK dialogs, tests with a fake that records what was shown.
class UpdateDialogs {
 public:
  virtual ~UpdateDialogs() = default;
  // A message with a single button.
  virtual void alert(const std::string& title, const std::string& text) = 0;
  // The manual-download question: true when the person chose "Download", false for "Later".
  virtual bool offerDownload(const std::string& title, const std::string& text) = 0;
  // Opens a web address with the person's default handler.
  virtual void openUrl(const std::string& url) = 0;
};

}  // namespace tolvin
