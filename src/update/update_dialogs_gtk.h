#pragma once

#include "update/update_dialogs.h"

namespace tolvin {

// The updater's dialogs as application-modal GTK message dialogs.
class GtkUpdateDialogs final : public UpdateDialogs {
 public:
  void alert(const std::string& title, const std::string& text) override;
  bool offerDownload(const std::string& title, const std::string& text) override;
  void openUrl(const std::string& url) override;
};

}  // namespace tolvin
