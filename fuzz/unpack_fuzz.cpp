// Fuzz target: the update unpacker on any bytes taken as a zip archive, into a staging folder
// that sits beside another folder. Whether it unpacks or refuses, nothing is written outside
// the staging folder: the folder around it holds only what it held, the folder beside it stays
// empty, and every link unpacked points inside the staging folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/error.h"
#include "fuzz_check.h"
#include "update/unpack.h"

namespace {

namespace fs = std::filesystem;

// Whether `path`, a link below `staging`, resolves (through whatever links it meets) to a place
// below `staging`, or to nothing yet.
bool staysInside(const fs::path& link, const fs::path& staging) {
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(link, ec);
  if (ec) return true;  // a loop of links or a name too long: it reaches nothing
  const fs::path relative = target.lexically_relative(staging);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root =
      fs::canonical(fs::temp_directory_path()) / ("tolvin-unpack-fuzz-" + std::to_string(getpid()));
  const fs::path archive = root / "update.zip";
  const fs::path staging = root / "staging";
  const fs::path beside = root / "beside";
  fs::remove_all(root);
  fs::create_directories(staging);
  fs::create_directories(beside);
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }

  // Small limits: a bomb is refused early instead of filling the disk.
  const tolvin::UnpackLimits limits{1 << 20, 200};
  try {
    const tolvin::ArchiveSize measured = tolvin::measureArchive(archive);
    (void)tolvin::unpackRoom(measured, 1 << 20, limits);
  } catch (const tolvin::Error&) {
  }
  try {
    tolvin::unpackArchive(archive, staging, limits);
  } catch (const tolvin::Error&) {
  }

  std::size_t around = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    (void)entry;
    ++around;
  }
  require(around == 3, "nothing is written beside the staging folder");
  require(fs::is_empty(beside), "nothing is written into the folder beside");
  for (auto it = fs::recursive_directory_iterator(staging);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) {
      require(staysInside(it->path(), staging), "every link points inside the staging folder");
    }
  }
  return 0;
}
