#include "sign_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "core/error.h"
#include "core/fd.h"
#include "update/code_resources.h"

namespace tolvin::sign {
namespace fs = std::filesystem;

namespace {

// Replaces `file` with `bytes` through a temporary sibling, so a reader sees one or the other.
void writeReplacing(const fs::path& file, std::string_view bytes) {
  const fs::path temporary = file.string() + ".new";
  ::unlink(temporary.c_str());
  const Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) throw posixError(errno, "cannot create " + temporary.string());
  if (::fchmod(fd.get(), 0644) != 0 || !writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 ||
      std::rename(temporary.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    throw posixError(err, "cannot write " + file.string());
  }
}

}  // namespace

void signBundle(const fs::path& bundle, const SigningKey& key, const std::string& identifier,
                const std::string& team) {
  if (!fs::is_directory(fs::symlink_status(bundle)))
    throw tolvinError(1, bundle.string() + " is not a bundle folder");
  const fs::path resources = bundle / kCodeResourcesPath;
  std::error_code ec;
  fs::create_directories(resources.parent_path(), ec);
  if (ec) throw posixError(ec.value(), "cannot create " + resources.parent_path().string());
  // Old signature files are left out of the seal, so the walk can run before they are replaced;
  // temporaries an interrupted run left behind would be sealed, so they go first.
  for (const char* path : {kCodeResourcesPath, kCodeSignaturePath})
    ::unlink((bundle / (std::string(path) + ".new")).c_str());
  const std::string manifest = codeResourcesJson({identifier, team, sealBundle(bundle)});
  writeReplacing(resources, manifest);
  writeReplacing(bundle / kCodeSignaturePath, key.sign(manifest));
}

}  // namespace tolvin::sign
