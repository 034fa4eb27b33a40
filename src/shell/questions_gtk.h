#pragma once

#include "shell/questions.h"

namespace tolvin {

// The questions as modal GTK message dialogs above every other window.
class GtkQuestions final : public Questions {
 public:
  bool letAgentsUseComputer() override;
  bool restartToUpdate(const std::string& version) override;
  void pauseNotSaved(const std::string& settingsPath) override;
};

}  // namespace tolvin
