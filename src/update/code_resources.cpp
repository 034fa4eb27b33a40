/*
 * Records what a bundle holds and turns that record into text and back. A recursive walk over open
 * folder descriptors collects a digest and mode per file into one shared map, and stops with an
 * Error at the first entry that is neither a folder nor a regular file. The JSON side is separate
 * from the walk: writing throws on a name it cannot encode, while reading answers none for
 * malformed input.
 */
#include "update/code_resources.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/fd.h"
#include "core/sha256.h"
#include "update/folder_walk.h"

namespace tolvin {
namespace fs = std::filesystem;

namespace {

// Type, mode and bytes are all taken from one descriptor, so they describe the same file even if
// its name is given to another meanwhile.
FileSeal sealFile(int dir, const std::string& name, const std::string& relative) {
  // Not following a link here keeps a file swapped for one after the listing from being read.
  const Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throw posixError(errno, "cannot open " + relative);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw posixError(errno, "cannot read " + relative);
  // With O_NONBLOCK above, opening a pipe does not wait for a writer; the pipe is turned away
  // here.
  if (!S_ISREG(st.st_mode)) throw tolvinError(1, relative + " is not a regular file");
  auto digest = sha256HexOfFd(fd.get());
  if (!digest) throw posixError(errno, "cannot read " + relative);
  return FileSeal{std::move(*digest), unsigned(st.st_mode & 07777)};
}

// Deeper than any bundle goes; the walk holds one open folder per level.
constexpr int kMaxDepth = 64;

// Seals every file below the open folder `dir`, whose path in the bundle is `prefix`.
void sealFolder(int dir, const std::string& prefix, int depth, FileSeals& seals) {
  // The bundle itself is depth 0, so folders down to depth 64 are read and one at 65 throws.
  if (depth > kMaxDepth) throw tolvinError(1, prefix + " is nested too deep");
  forEachEntry(dir, [&](const std::string& name, const struct stat& st) {
    const std::string relative = prefix + name;
    if (S_ISDIR(st.st_mode)) {
      const Fd folder = openRealFolder(dir, name);
      if (!folder) throw posixError(errno, "cannot open " + relative);
      // The slash is added here so that children join on directly: "Contents/" and "Info.plist"
      // give "Contents/Info.plist".
      sealFolder(folder.get(), relative + "/", depth + 1, seals);
    } else if (!S_ISREG(st.st_mode)) {
      throw tolvinError(1, relative + " is not a regular file or folder");
    } else if (relative != kCodeResourcesPath && relative != kCodeSignaturePath) {
      seals.emplace(relative, sealFile(dir, name, relative));
    }
  });
}

}  // namespace

FileSeals sealBundle(int bundle) {
  FileSeals seals;
  sealFolder(bundle, "", 0, seals);
  return seals;
}

FileSeals sealBundle(const fs::path& bundle) {
  const Fd folder = openRealFolder(AT_FDCWD, bundle);
  if (!folder) throw posixError(errno, "cannot open the bundle " + bundle.string());
  return sealBundle(folder.get());
}

std::string codeResourcesJson(const CodeResources& resources) {
  // Modes come out in decimal, 0755 as 493. This object type keeps its keys sorted, so equal
  // resources give equal bytes, which a signature over them depends on.
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [path, seal] : resources.files)
    files[path] = {{"sha256", seal.sha256}, {"mode", seal.mode}};
  const nlohmann::json doc = {
      {"identifier", resources.identifier}, {"team", resources.team}, {"files", files}};
  // Names that are not UTF-8 cannot be written as JSON text; the dump throws for them.
  try {
    return doc.dump(2) + "\n";
  } catch (const nlohmann::json::exception&) {
    throw tolvinError(1, "a file name in the bundle is not UTF-8");
  }
}

std::optional<CodeResources> readCodeResources(std::string_view bytes) {
  const auto doc = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  // Text that does not parse yields a discarded value, which is no object either.
  if (!doc.is_object()) return std::nullopt;
  const auto identifier = doc.find("identifier");
  const auto team = doc.find("team");
  const auto files = doc.find("files");
  if (identifier == doc.end() || !identifier->is_string() || team == doc.end() ||
      !team->is_string() || files == doc.end() || !files->is_object())
    return std::nullopt;
  CodeResources out{identifier->get<std::string>(), team->get<std::string>(), {}};
  for (const auto& [path, entry] : files->items()) {
    if (!entry.is_object()) return std::nullopt;
    const auto sha = entry.find("sha256");
    const auto mode = entry.find("mode");
    if (sha == entry.end() || !sha->is_string() || mode == entry.end() ||
        !mode->is_number_unsigned() || mode->get<std::uint64_t>() > 07777)
      return std::nullopt;
    // The bound of 07777 (4095) checked above makes the narrowing to unsigned lossless.
    out.files.emplace(path, FileSeal{sha->get<std::string>(), mode->get<unsigned>()});
  }
  return out;
}

}  // namespace tolvin
