#include "update/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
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
using Reader = std::unique_ptr<archive, ArchiveFree>;

// Room a file takes beyond its bytes (its last block, its folder entry), counted per entry.
constexpr std::uint64_t kRoomPerEntry = 4096;
// Deeper than any bundle goes; every entry's folders are opened one by one from the top.
constexpr std::size_t kMaxDepth = 64;

Error refused(const std::string& why) {
  return tolvinError(1, "update archive refused: " + why);
}

std::string readerError(archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? text : "unreadable archive";
}

// A reader of the zip archive at `path`, and of nothing else: updates are only ever zips, and
// the central directory, read first, gives every entry's size before any is unpacked.
Reader openZip(const std::filesystem::path& path) {
  Reader reader(archive_read_new());
  if (!reader) throw refused("out of memory");
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_filename(reader.get(), path.c_str(), 65536) != ARCHIVE_OK)
    throw refused(readerError(reader.get()));
  return reader;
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

// Writes the entry's data to `fd`, taking its bytes (holes included) from `bytesLeft`.
void copyData(archive* reader, int fd, const std::string& path, std::uint64_t& bytesLeft) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t written = 0;
  while (true) {
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return;
    if (status != ARCHIVE_OK) throw refused(path + ": " + readerError(reader));
    // Counted as the file grows: the directory's sizes are the archive's word, not its bytes.
    if (offset < 0) throw refused(path + ": a negative offset");
    const std::uint64_t end = std::uint64_t(offset) + size;
    if (end > std::uint64_t(written)) {
      if (end - std::uint64_t(written) > bytesLeft) throw refused("it unpacks to too many bytes");
      bytesLeft -= end - std::uint64_t(written);
    }
    // Sparse entries leave holes between blocks; fill them, so the file is what was packed.
    if (offset > written && ::ftruncate(fd, offset) != 0)
      throw posixError(errno, "cannot write " + path);
    if (::lseek(fd, offset, SEEK_SET) < 0 ||
        !writeAll(fd, std::string_view(static_cast<const char*>(block), size)))
      throw posixError(errno, "cannot write " + path);
    written = std::max<la_int64_t>(written, offset + la_int64_t(size));
  }
}

void unpackEntry(archive* reader, archive_entry* entry, int root, std::uint64_t& bytesLeft) {
  const char* rawPath = archive_entry_pathname(entry);
  const std::string path = rawPath ? rawPath : "";
  const auto names = safeNames(path);
  if (!names) throw refused("\"" + path + "\" leaves the folder");
  if (names->size() > kMaxDepth) throw refused("\"" + path + "\" is nested too deep");
  refuseUnbundledKind(entry);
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
  // O_EXCL and O_NOFOLLOW: never through or over something an earlier entry left there.
  const Fd file(
      ::openat(parent.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) throw posixError(errno, "cannot make " + path);
  copyData(reader, file.get(), path, bytesLeft);
  if (::fchmod(file.get(), archive_entry_perm(entry) & 0777) != 0)
    throw posixError(errno, "cannot set the mode of " + path);
}

}  // namespace

void refuseUnbundledKind(archive_entry* entry) {
  const char* rawPath = archive_entry_pathname(entry);
  const std::string path = rawPath ? rawPath : "";
  // A bundle needs none; one to a link would plant that link at another depth. A zip read by
  // libarchive never yields one today: this holds whatever reader comes to be used.
  if (archive_entry_hardlink(entry) != nullptr) throw refused("\"" + path + "\" is a hard link");
  const auto type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
    throw refused("\"" + path + "\" is not a file, folder or link");
}

ArchiveSize measureArchive(const std::filesystem::path& archivePath) {
  const Reader reader = openZip(archivePath);
  ArchiveSize size;
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return size;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) throw refused(readerError(reader.get()));
    ++size.entries;
    if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size_is_set(entry)) {
      // Saturating: sizes a crafted directory claims must not wrap round to a small total.
      const auto bytes = std::uint64_t(std::max<la_int64_t>(0, archive_entry_size(entry)));
      size.bytes = bytes > UINT64_MAX - size.bytes ? UINT64_MAX : size.bytes + bytes;
    }
  }
}

UnpackRoom unpackRoom(const ArchiveSize& size, std::uint64_t freeBytes,
                      const UnpackLimits& limits) {
  if (size.entries > limits.maxEntries || size.bytes > limits.maxBytes)
    return UnpackRoom::kTooLarge;
  // Both are bounded by the limits above, so the sum cannot overflow.
  return size.bytes + size.entries * kRoomPerEntry <= freeBytes ? UnpackRoom::kFits
                                                                : UnpackRoom::kNoSpace;
}

UnpackRoom downloadRoom(std::optional<std::uint64_t> archiveBytes, std::uint64_t freeBytes,
                        const UnpackLimits& limits) {
  if (!archiveBytes)
    return kUnannouncedUpdateRoom <= freeBytes ? UnpackRoom::kFits : UnpackRoom::kNoSpace;
  // A zip holds its contents compressed, so it is never much bigger than what it unpacks to.
  if (*archiveBytes > limits.maxBytes) return UnpackRoom::kTooLarge;
  // Bounded by the limit above, so twice it cannot overflow.
  return 2 * *archiveBytes <= freeBytes ? UnpackRoom::kFits : UnpackRoom::kNoSpace;
}

void unpackArchive(const std::filesystem::path& archivePath, const std::filesystem::path& staging,
                   const UnpackLimits& limits) {
  const Fd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) throw posixError(errno, "cannot open " + staging.string());
  const Reader reader = openZip(archivePath);
  std::uint64_t entriesLeft = limits.maxEntries;
  std::uint64_t bytesLeft = limits.maxBytes;
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) throw refused(readerError(reader.get()));
    if (entriesLeft-- == 0) throw refused("it has too many entries");
    unpackEntry(reader.get(), entry, root.get(), bytesLeft);
  }
}

}  // namespace tolvin
