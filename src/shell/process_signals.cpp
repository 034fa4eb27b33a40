/*
 * Settles how the process ends or carries on when a signal arrives or the session bus closes. Quit
 * signals are blocked first, then given handlers and unblocked, so one sent in between waits as
 * pending. A closed bus ends the process directly, without going through the quit callback.
 */
#include "shell/process_signals.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

#include "platform/linux/session_bus.h"

namespace tolvin {

void failWritesPastTheFileSizeLimit() {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGXFSZ, &action, nullptr);
}

namespace {

sigset_t quitSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  return set;
}

}  // namespace

void holdQuitSignals() {
  // The mask is the calling thread's and is inherited by threads it starts afterwards, so only
  // those are covered too.
  const sigset_t held = quitSignals();
  ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

void quitOnSignals(GSourceFunc quit, gpointer data) {
  // Handlers come before the unblocking: a pending SIGTERM let through earlier would take its
  // default action and kill the process.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, quit, data);
  const sigset_t held = quitSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

void exitWhenSessionBusCloses() {
  // The process's shared connection, the one libsecret uses: kept for the life of the process.
  SessionBus found = sessionBus();
  if (!found.connection) {
    std::fprintf(stderr,
                 "tolvin: %s; without it the keyring, and the device token in it, "
                 "cannot be reached\n",
                 found.failure.c_str());
    return;
  }
  // The reference is released and not dropped here, so the connection and its handler outlive this
  // function.
  GDBusConnection* bus = found.connection.release();
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_signal_connect(bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer) {
                     std::fputs(
                         "tolvin: the session bus went away, and with it the keyring; exiting "
                         "so that the agent can be started again in the next session\n",
                         stderr);
                     // _exit skips the usual flushing of stdio buffers, so it is done by hand.
                     std::fflush(nullptr);
                     ::_exit(1);
                   }),
                   nullptr);
}

}  // namespace tolvin
