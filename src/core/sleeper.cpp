/*
 * Pauses the calling thread for real; a zero or negative duration returns at once.
 */
#include "core/sleeper.h"

#include <thread>

namespace tolvin {

void RealSleeper::sleep(std::chrono::microseconds duration) {
  if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

RealSleeper& RealSleeper::shared() {
  static RealSleeper sleeper;
  return sleeper;
}

}  // namespace tolvin
