#include "update/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/fd.h"

namespace tolvin {
namespace {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

Error refused(const std::string& why) {
  return tolvinError(1, "update archive refused: " + why);
}

std::string readerError(archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? text : "unreadable archive";
}

// The names of a relative path without "." and empty ones; none for an absolute path or one
// with a ".." in it.
std::optional<std::vector<std::string>> safeNames(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    if (name == "..") return std::nullopt;
    if (!name.empty() && name != ".") names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

// Whether a symbolic link at a depth of `depth` folders below the staging folder stays inside
// it, whatever the links it passes through: it may climb only before naming anything (through
// real folders this unpacker made), and not above the staging folder; what it names afterwards
// is inside, or a link checked by this same rule.
bool linkStaysInside(std::string_view target, std::size_t depth) {
  if (target.empty() || target.front() == '/') return false;
  bool named = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t end = std::min(target.find('/', start), target.size());
    const std::string_view name = target.substr(start, end - start);
    if (name == "..") {
      if (named || depth == 0) return false;
      --depth;
    } else if (!name.empty() && name != ".") {
      named = true;
    }
    start = end + 1;
  }
  return true;
}

// The folder `names` below `root`, made when `create`; every step refuses a symbolic link.
Fd openFolder(int root, const std::vector<std::string>& names, std::size_t count, bool create) {
  Fd folder(::dup(root));
  if (!folder) throw posixError(errno, "cannot open the staging folder");
  for (std::size_t i = 0; i < count; ++i) {
    if (create && ::mkdirat(folder.get(), names[i].c_str(), 0755) != 0 && errno != EEXIST)
      throw posixError(errno, "cannot make " + names[i]);
    Fd next(
        ::openat(folder.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) throw refused(names[i] + " is not a folder");
    folder = std::move(next);
  }
  return folder;
}

void copyData(archive* reader, int fd, const std::string& path) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t written = 0;
  while (true) {
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return;
    if (status != ARCHIVE_OK) throw refused(path + ": " + readerError(reader));
    // Sparse entries leave holes between blocks; fill them, so the file is what was packed.
    if (offset > written && ::ftruncate(fd, offset) != 0)
      throw posixError(errno, "cannot write " + path);
    if (::lseek(fd, offset, SEEK_SET) < 0 ||
        !writeAll(fd, std::string_view(static_cast<const char*>(block), size)))
      throw posixError(errno, "cannot write " + path);
    written = std::max<la_int64_t>(written, offset + la_int64_t(size));
  }
}

void unpackEntry(archive* reader, archive_entry* entry, int root) {
  const char* rawPath = archive_entry_pathname(entry);
  const std::string path = rawPath ? rawPath : "";
  const auto names = safeNames(path);
  if (!names) throw refused("\"" + path + "\" leaves the folder");
  if (const char* hardlink = archive_entry_hardlink(entry)) {
    const auto target = safeNames(hardlink);
    if (!target || target->empty() || names->empty())
      throw refused("the hard link \"" + path + "\" leaves the folder");
    const Fd from = openFolder(root, *target, target->size() - 1, false);
    const Fd to = openFolder(root, *names, names->size() - 1, true);
    if (::linkat(from.get(), target->back().c_str(), to.get(), names->back().c_str(), 0) != 0)
      throw posixError(errno, "cannot link " + path);
    return;
  }
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) {
    openFolder(root, *names, names->size(), true);
    return;
  }
  if (names->empty()) throw refused("an entry without a name");
  const Fd parent = openFolder(root, *names, names->size() - 1, true);
  const char* name = names->back().c_str();
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (!target || !linkStaysInside(target, names->size() - 1))
      throw refused("the symbolic link \"" + path + "\" leaves the folder");
    if (::symlinkat(target, parent.get(), name) != 0)
      throw posixError(errno, "cannot make " + path);
    return;
  }
  if (type != AE_IFREG) throw refused("\"" + path + "\" is not a file, folder or link");
  // O_EXCL and O_NOFOLLOW: never through or over something an earlier entry left there.
  const Fd file(
      ::openat(parent.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) throw posixError(errno, "cannot make " + path);
  copyData(reader, file.get(), path);
  if (::fchmod(file.get(), archive_entry_perm(entry) & 0777) != 0)
    throw posixError(errno, "cannot set the mode of " + path);
}

}  // namespace

void unpackArchive(const std::filesystem::path& archivePath, const std::filesystem::path& staging) {
  const Fd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) throw posixError(errno, "cannot open " + staging.string());
  const std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  if (!reader) throw refused("out of memory");
  archive_read_support_format_zip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 65536) != ARCHIVE_OK)
    throw refused(readerError(reader.get()));
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) throw refused(readerError(reader.get()));
    unpackEntry(reader.get(), entry, root.get());
  }
}

}  // namespace tolvin
