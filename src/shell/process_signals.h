#pragma once

#include <glib.h>

namespace tolvin {

// A write past the file-size limit (RLIMIT_FSIZE) fails as a write (EFBIG) instead of ending
// the process with SIGXFSZ in the middle of, say, a download. The signal is caught rather than
// ignored, so the programs this process starts get its default action back.
void failWritesPastTheFileSizeLimit();

// Keeps SIGINT, SIGTERM and SIGHUP pending (blocked) until `quitOnSignals` has its handlers in
// place: a copy started a moment later may ask this one to quit while it is still loading, and
// that must end it as cleanly as any other quit.
void holdQuitSignals();

// Runs `quit` on the main context for SIGINT, SIGTERM and SIGHUP alike (a terminal or a
// session that goes away ends the process as cleanly as a request to quit does), then lets
// through those `holdQuitSignals` kept. Call before this process signals any other.
void quitOnSignals(GSourceFunc quit, gpointer data);

// For a process that reaches the keyring over the session bus and has no other way to learn
// that the bus is gone: when it closes, says so in one line on standard error and ends the
// process with status 1, so that a supervisor starts it again (GDBus would otherwise end it
// with SIGTERM, silently and with status 0). Without a session bus that answers, one line on
// standard error says why the keyring, and so the device token, cannot be reached.
void exitWhenSessionBusCloses();

}  // namespace tolvin
