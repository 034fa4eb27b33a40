#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tolvin {

// One system notification. A later request with the same identifier takes the place of the
// shown one.
struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string body;
  std::string id;  // the page's notification id, handed back when the person clicks it

  bool operator==(const NotificationRequest&) const = default;
};

// The desktop's notifications. Everything runs on the main thread.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows `request` at once, with the default sound, replacing the one with its identifier.
  virtual void show(const NotificationRequest& request) = 0;
  // Removes the notification with this identifier, when one is shown.
  virtual void close(const std::string& identifier) = 0;
  // Whether notifications can be shown; `done` runs later on the main thread.
  virtual void requestAuthorization(std::function<void(bool granted)> done) = 0;
  // Receives the id of each notification the person clicks (none when it had none).
  virtual void setOnClick(std::function<void(std::optional<std::string> id)> onClick) = 0;
};

}  // namespace tolvin
