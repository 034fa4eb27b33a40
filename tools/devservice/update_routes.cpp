#include "update_routes.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/fd.h"
#include "core/sha256.h"
#include "update/manifest.h"

namespace devservice {

namespace {
constexpr const char* kZipPath = "/downloads/Tolvin-linux.zip";
}

UpdateOffer makeUpdateOffer(const std::string& zip, const std::string& version) {
  const tolvin::Fd fd(::open(zip.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw std::runtime_error("cannot read the update bundle " + zip);
  const auto digest = tolvin::sha256HexOfFd(fd.get());
  if (!digest) throw std::runtime_error("cannot read the update bundle " + zip);
  return UpdateOffer{zip, version, *digest, std::uint64_t(st.st_size)};
}

void installUpdateRoutes(httplib::Server& server, const UpdateOffer& offer) {
  const std::string manifest = nlohmann::json{
      {"version", offer.version},
      {"zip", kZipPath},
      {"url", kZipPath},
      {"sha256", offer.sha256},
      {"size", offer.size}}.dump();
  server.Get(tolvin::kUpdateManifestPath,
             [manifest](const httplib::Request&, httplib::Response& res) {
               res.set_header("Cache-Control", "no-store");
               res.set_content(manifest, "application/json");
             });
  server.Get(kZipPath, [offer](const httplib::Request&, httplib::Response& res) {
    auto fd = std::make_shared<tolvin::Fd>(::open(offer.zip.c_str(), O_RDONLY | O_CLOEXEC));
    if (!*fd) {
      res.status = 404;
      return;
    }
    // Streamed from disk in pieces: a large bundle never sits in the service's memory.
    res.set_content_provider(std::size_t(offer.size), "application/zip",
                             [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               char buffer[1 << 16];
                               const ssize_t n =
                                   ::pread(fd->get(), buffer, std::min(length, sizeof buffer),
                                           off_t(offset));
                               if (n <= 0) return false;
                               return sink.write(buffer, std::size_t(n));
                             });
  });
}

}  // namespace devservice
