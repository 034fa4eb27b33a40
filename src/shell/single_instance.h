#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "agent/banner_controller.h"
#include "platform/processes.h"

namespace tolvin {

// How long an older copy is given to quit before it is killed.
inline constexpr std::chrono::milliseconds kForceQuitDelay{4000};

// This application's other instances among `running`: processes of the same user and the same
// program as `self` (the same real path, so a copy installed in another folder never counts)
// that run the desktop application, that is without arguments; `tolvin --headless` and
// `tolvin pair` are other tools of the same program and are left alone. Other users' copies
// are theirs, even when `self` runs as root and could signal them. Never `self`.
std::vector<ProcessIdentity> otherInstances(const ProcessIdentity& self,
                                            const std::vector<ProcessIdentity>& running);

// The other desktop instances of this process's own executable (`sameAppCopies`).
std::vector<ProcessIdentity> sameAppCopies();

// Whether `a` started before `b`: by start time, then, within one clock tick, by pid.
bool startedBefore(const ProcessIdentity& a, const ProcessIdentity& b);

// The instances among `others` that started strictly before `self`. Only those make way for a
// copy that starts: two copies started together agree on which is the older, so the newer
// one stays and the older one quits, instead of each asking the other to quit.
std::vector<ProcessIdentity> startedEarlier(const ProcessIdentity& self,
                                            std::vector<ProcessIdentity> others);

// The other desktop instances of this process's own executable that started before it.
std::vector<ProcessIdentity> olderAppCopies();

// Sends a signal to a process if it is still that process; whether it was sent.
using SignalProcess = std::function<bool(const ProcessIdentity&, int signal)>;

// Asks each copy to quit (SIGTERM) and, `kForceQuitDelay` later through `after`, kills
// (SIGKILL) the ones that still run. Returns at once; the launching copy carries on.
void quitOlderCopies(const std::vector<ProcessIdentity>& copies, const ScheduleAfter& after,
                     const SignalProcess& send = signalProcess);

}  // namespace tolvin
