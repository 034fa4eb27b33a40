#pragma once

namespace tolvin {

// Left alone, GTK ends the process when its X server goes away (the session ends, Xvfb is
// stopped). The agent carries on without a display, and its own connection finds a new server
// later; so instead the main thread, whose windows cannot come back on a dead connection, is
// parked, and SIGINT or SIGTERM still end the process. Call once, after gtk_init.
void keepAgentWhenDisplayGoes();

}  // namespace tolvin
