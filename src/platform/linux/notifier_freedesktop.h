#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/notifier.h"

namespace tolvin {

// Freedesktop notifications, spoken directly over the session bus. Every call to the
// notification server is asynchronous, so a server that answers slowly or never cannot hold up
// the thread that shows: a later notification with the same identifier replaces the shown one
// once the server has given that one its id; the default action (a click on the notification)
// reports the page's id. Create, use and destroy it on one thread, whose main context runs.
class FreedesktopNotifier final : public Notifier {
 public:
  // How many notifications are remembered for replacing, closing and clicks.
  static constexpr std::size_t kRemembered = 64;

  explicit FreedesktopNotifier(std::string appName);
  ~FreedesktopNotifier() override;
  FreedesktopNotifier(const FreedesktopNotifier&) = delete;
  FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

  void show(const NotificationRequest& request) override;
  void close(const std::string& identifier) override;
  // Granted when a notification server answers on the session bus.
  void requestAuthorization(std::function<void(bool granted)> done) override;
  void setOnClick(std::function<void(std::optional<std::string> id)> onClick) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tolvin
