#pragma once

// The desktop application (GTK and WebKit) is a module of its own, `tolvin-desktop.so` beside
// the executable, loaded only when a desktop session is wanted: linking those libraries costs a
// headless agent tens of megabytes of resident memory before it does anything.

// The module's one entry point: runs the desktop application and returns the exit status.
extern "C" int tolvin_desktop_main(int argc, char** argv);

namespace tolvin {

inline constexpr const char* kDesktopModuleFile = "tolvin-desktop.so";
inline constexpr const char* kDesktopModuleEntry = "tolvin_desktop_main";

}  // namespace tolvin
