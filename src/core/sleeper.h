#pragma once

#include <chrono>

namespace tolvin {

// Every pause of the application goes through a Sleeper, so tests can read waits instead of
// waiting.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep(std::chrono::microseconds duration) = 0;
};

class RealSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::microseconds duration) override;
  static RealSleeper& shared();
};

}  // namespace tolvin
