#pragma once

#include <cstdint>
#include <string>

namespace httplib {
class Server;
}

namespace devservice {

// A zipped bundle the service announces as its latest version.
struct UpdateOffer {
  std::string zip;      // the file served
  std::string version;  // the version announced
  std::string sha256;   // the zip's digest, computed when the service starts
  std::uint64_t size = 0;
};

// The offer for `zip`: its digest and size as the file is now. Throws when it cannot be read.
UpdateOffer makeUpdateOffer(const std::string& zip, const std::string& version);

// The update manifest at "/downloads/Tolvin-linux.json" and the zip it names, streamed from disk.
void installUpdateRoutes(httplib::Server& server, const UpdateOffer& offer);

}  // namespace devservice
