#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tolvin::testing {

// A `dbus-launch` to put first on PATH: GLib runs it to start a session bus through the X
// display (autolaunch) when it finds none. It only notes that it ran, and fails.
class FakeDbusLaunch {
 public:
  explicit FakeDbusLaunch(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const auto program = folder_ / "dbus-launch";
    {
      std::ofstream script(program);
      script << "#!/bin/sh\necho \"$*\" >>\"$0.ran\"\nexit 1\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }

  // The folder to put first on PATH.
  const std::filesystem::path& folder() const { return folder_; }
  // PATH with the folder first.
  std::string path() const {
    const char* old = std::getenv("PATH");
    return folder_.string() + ":" + (old != nullptr ? old : "/usr/bin:/bin");
  }
  // Whether anything ran it.
  bool ran() const { return std::filesystem::exists(folder_ / "dbus-launch.ran"); }

 private:
  std::filesystem::path folder_;
};

}  // namespace tolvin::testing
