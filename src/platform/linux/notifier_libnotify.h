#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/notifier.h"

typedef struct _NotifyNotification NotifyNotification;

namespace tolvin {

// Freedesktop notifications through libnotify: one notification object per identifier, so
// a later one with the same identifier replaces the shown one on the server; the default
// action (a click on the notification) reports its id.
class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(const std::string& appName);
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  void show(const NotificationRequest& request) override;
  void close(const std::string& identifier) override;
  // Granted when a notification server answers on the session bus.
  void requestAuthorization(std::function<void(bool granted)> done) override;
  void setOnClick(std::function<void(std::optional<std::string> id)> onClick) override;

 private:
  struct Shown;
  static void clicked(NotifyNotification* n, char* action, void* data);
  static void closed(NotifyNotification* n, void* data);
  void forget(const std::string& identifier);

  std::map<std::string, std::unique_ptr<Shown>> shown_;
  std::function<void(std::optional<std::string>)> onClick_ = [](auto) {};
};

}  // namespace tolvin
