#pragma once

#include <string>

namespace tolvin {

// The application's modal questions to the person. Each returns once answered; main thread.
class Questions {
 public:
  virtual ~Questions() = default;
  // "Let your Tolvin agents use this computer?": true for "Allow", false for "Not now" or any
  // other ending.
  virtual bool letAgentsUseComputer() = 0;
  // "Update ready": true for "Update", false for "Not now" or any other ending.
  virtual bool restartToUpdate(const std::string& version) = 0;
  // Says that a pause could not be saved in the settings file at `settingsPath`, so the agents
  // stay paused only until Tolvin quits; returns once the person has read it.
  virtual void pauseNotSaved(const std::string& settingsPath) = 0;
};

}  // namespace tolvin
