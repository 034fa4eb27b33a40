/*
 * Finds other running copies of this executable and makes given copies quit. Both searches start
 * from this process's own identity and share one filter; the search for older copies then keeps
 * only those that started earlier.
 */
#include "shell/single_instance.h"

#include <signal.h>

namespace tolvin {

std::vector<ProcessIdentity> otherInstances(const ProcessIdentity& self,
                                            const std::vector<ProcessIdentity>& running) {
  std::vector<ProcessIdentity> others;
  for (const auto& process : running) {
    if (process.pid == self.pid || process.executable != self.executable) continue;
    if (process.user != self.user) continue;
    // A process with arguments, such as `tolvin pair --server URL`, does not count as another
    // instance.
    if (!process.arguments.empty()) continue;
    others.push_back(process);
  }
  return others;
}

std::vector<ProcessIdentity> sameAppCopies() {
  const auto self = thisProcess();
  if (!self) return {};
  return otherInstances(*self, processesRunning(self->executable));
}

bool startedBefore(const ProcessIdentity& a, const ProcessIdentity& b) {
  // With equal start times the lower pid counts as earlier, so two copies never both see the other
  // as older: at start time 500, pid 12 precedes pid 15.
  return a.startTime != b.startTime ? a.startTime < b.startTime : a.pid < b.pid;
}

std::vector<ProcessIdentity> startedEarlier(const ProcessIdentity& self,
                                            std::vector<ProcessIdentity> others) {
  std::erase_if(others, [&](const ProcessIdentity& other) { return !startedBefore(other, self); });
  return others;
}

std::vector<ProcessIdentity> olderAppCopies() {
  const auto self = thisProcess();
  // Without its own identity there is nothing to compare with, so no copy is reported.
  if (!self) return {};
  return startedEarlier(*self, otherInstances(*self, processesRunning(self->executable)));
}

void quitOlderCopies(const std::vector<ProcessIdentity>& copies, const ScheduleAfter& after,
                     const SignalProcess& send) {
  for (const auto& copy : copies) {
    send(copy, SIGTERM);
    // The identity check in `send` keeps a copy that has gone, and any process that took its
    // pid since, out of reach.
    after(kForceQuitDelay, [copy, send] { send(copy, SIGKILL); });
  }
}

}  // namespace tolvin
