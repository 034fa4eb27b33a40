#pragma once

namespace tolvin {

// What the desktop session lets Tolvin do.
class Permissions {
 public:
  virtual ~Permissions() = default;
  virtual bool hasScreenAccess() = 0;  // the screen can be read
  virtual bool hasInputAccess() = 0;   // synthetic input can be posted
};

}  // namespace tolvin
