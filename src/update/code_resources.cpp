#include "update/code_resources.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/fd.h"
#include "core/sha256.h"

namespace tolvin {
namespace fs = std::filesystem;

namespace {

FileSeal sealFile(const fs::path& path) {
  // Not following a link here keeps a file swapped for one after the walk from being read.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throw posixError(errno, "cannot open " + path.string());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw posixError(errno, "cannot read " + path.string());
  if (!S_ISREG(st.st_mode)) throw tolvinError(1, path.string() + " is not a regular file");
  auto digest = sha256HexOfFd(fd.get());
  if (!digest) throw posixError(errno, "cannot read " + path.string());
  return FileSeal{std::move(*digest), unsigned(st.st_mode & 07777)};
}

}  // namespace

FileSeals sealBundle(const fs::path& bundle) {
  FileSeals seals;
  std::error_code ec;
  fs::recursive_directory_iterator it(bundle, ec), end;
  if (ec) throw posixError(ec.value(), "cannot read " + bundle.string());
  for (; it != end; it.increment(ec)) {
    if (ec) throw posixError(ec.value(), "cannot read " + bundle.string());
    const fs::file_status status = it->symlink_status(ec);
    if (ec) throw posixError(ec.value(), "cannot read " + it->path().string());
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status))
      throw tolvinError(1, it->path().string() + " is not a regular file or folder");
    const std::string relative = it->path().lexically_relative(bundle).generic_string();
    if (relative == kCodeResourcesPath || relative == kCodeSignaturePath) continue;
    seals.emplace(relative, sealFile(it->path()));
  }
  return seals;
}

std::string codeResourcesJson(const CodeResources& resources) {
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
    out.files.emplace(path, FileSeal{sha->get<std::string>(), mode->get<unsigned>()});
  }
  return out;
}

}  // namespace tolvin
