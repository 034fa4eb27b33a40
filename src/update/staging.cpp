#include "update/staging.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/error.h"
#include "update/folder_walk.h"

namespace tolvin {
namespace fs = std::filesystem;
namespace {

// The real folder `name` in the open folder `dir`, made (mode 700) when missing.
Fd makeRealFolder(int dir, const std::string& name) {
  if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST)
    throw posixError(errno, "cannot make " + name);
  Fd folder = openRealFolder(dir, name);
  if (!folder) throw posixError(errno, name + " is not a folder of Tolvin's own");
  return folder;
}

}  // namespace

fs::path updatesFolder(const fs::path& data) {
  return data / kUpdatesFolder;
}

std::optional<fs::path> stagingFolder(const fs::path& updates, std::string_view version) {
  if (version.empty() || version == "." || version == "..") return std::nullopt;
  for (const char c : version) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  return updates / fs::path(std::string(version));
}

StagingFolder::StagingFolder(Fd updates, std::string name, fs::path path)
    : updates_(std::move(updates)), name_(std::move(name)), path_(std::move(path)) {}

std::optional<StagingFolder> StagingFolder::rebuild(const fs::path& data,
                                                    std::string_view version) {
  const auto path = stagingFolder(updatesFolder(data), version);
  if (!path) return std::nullopt;
  // The data folder is the person's: it may be a link (to another disk, say). Below it,
  // everything is Tolvin's own.
  std::error_code ignored;
  fs::create_directories(data, ignored);
  Fd folder(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) throw posixError(errno, "cannot open " + data.string());
  for (const auto& name : fs::path(kUpdatesFolder)) folder = makeRealFolder(folder.get(), name);
  const std::string name(version);
  removeTree(folder.get(), name);
  if (::mkdirat(folder.get(), name.c_str(), 0700) != 0)
    throw posixError(errno, "cannot make " + path->string());
  return StagingFolder(std::move(folder), name, *path);
}

void StagingFolder::remove() const {
  try {
    removeTree(updates_.get(), name_);
  } catch (const Error&) {
    // Left for the next attempt at this version, which starts by removing it.
  }
}

}  // namespace tolvin
