/*
 * Keeps notifications in memory, so that a test can read back the requests and play the user's
 * click by calling the stored handler.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/notifier.h"

namespace tolvin::testing {

// Records what is shown and closed; answers authorization requests with `granted`.
class FakeNotifier final : public Notifier {
 public:
  void show(const NotificationRequest& request) override { shown.push_back(request); }
  // A closed notification stays in `shown`, and an identifier never shown is recorded too.
  void close(const std::string& identifier) override { closed.push_back(identifier); }
  void requestAuthorization(std::function<void(bool)> done) override {
    ++authorizationRequests;
    // Runs before this call returns, so `granted` must be set beforehand.
    done(granted);
  }
  void setOnClick(std::function<void(std::optional<std::string>)> onClick) override {
    click = std::move(onClick);
  }

  bool granted = true;
  int authorizationRequests = 0;
  std::vector<NotificationRequest> shown;
  std::vector<std::string> closed;
  // Empty until setOnClick is called; invoking it then throws std::bad_function_call.
  std::function<void(std::optional<std::string>)> click;
};

}  // namespace tolvin::testing
