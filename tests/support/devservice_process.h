#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/args.h"
#include "platform/subprocess.h"

namespace tolvin::testing {

// tolvin-devservice running on 127.0.0.1 with its admin API, stopped on destruction.
class DevServiceProcess {
 public:
  // `extraArgs` are passed on after the service's own (for example an update to offer); port 0
  // picks a free port.
  explicit DevServiceProcess(const std::filesystem::path& dir, double pollHoldSeconds = 2,
                             std::vector<std::string> extraArgs = {}, int port = 0);
  ~DevServiceProcess();

  const std::string& origin() const { return origin_; }
  // Calls the admin API; the answer's JSON (null when it is not JSON).
  Json admin(const std::string& method, const std::string& path, const Json& body) const;

 private:
  std::shared_ptr<Subprocess> process_;
  std::string origin_;
  std::string key_;
};

}  // namespace tolvin::testing
