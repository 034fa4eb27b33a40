#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

struct archive_entry;

namespace tolvin {

// The most an update may unpack to: generous for an application, bounded for the disk.
struct UnpackLimits {
  std::uint64_t maxBytes = std::uint64_t(2) << 30;  // file contents, all entries together
  std::uint64_t maxEntries = 100'000;
};

// What a zip archive says it holds: its entries and the bytes of their contents.
struct ArchiveSize {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// The entries and content bytes of the zip archive at `archive`, from its central directory,
// without unpacking anything. Throws an Error when it is not a readable zip archive.
ArchiveSize measureArchive(const std::filesystem::path& archive);

// Whether an archive of `size` may be unpacked on a file system with `freeBytes` available.
enum class UnpackRoom { kFits, kTooLarge, kNoSpace };
UnpackRoom unpackRoom(const ArchiveSize& size, std::uint64_t freeBytes,
                      const UnpackLimits& limits = {});

// The room asked for before downloading an update whose size the service did not announce:
// about what a release's zip and its unpacking take together.
inline constexpr std::uint64_t kUnannouncedUpdateRoom = std::uint64_t(128) << 20;

// Whether an archive of `archiveBytes` (none: not announced) may be downloaded to a file system
// with `freeBytes` available, before anything is written: it needs room for itself and, since it
// unpacks to at least as much, as much again; an archive of unknown size kUnannouncedUpdateRoom.
// Checked again by unpackRoom() once the archive is here and its directory can be read.
UnpackRoom downloadRoom(std::optional<std::uint64_t> archiveBytes, std::uint64_t freeBytes,
                        const UnpackLimits& limits = {});

// Unpacks a zip archive into `staging`, an existing folder, never writing outside it.
// Throws an Error, leaving what was unpacked so far inside `staging`, when the archive is not a
// readable zip, holds more than `limits` allow (whatever its directory said), or has an entry
// that could reach outside or has no place in a bundle: an absolute path, a ".." in a path, a
// hard link, a device, pipe or socket, a symbolic link whose target is absolute, climbs above
// the folder, or climbs after naming a folder (which may itself be a link), a path through a
// symbolic link, or a second entry for a path already unpacked. Files keep their permission
// bits without set-user-ID, set-group-ID and sticky bits.
void unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& staging,
                   const UnpackLimits& limits = {});

// Throws the refusal of an entry of a kind no bundle holds: a hard link, a device, a pipe or a
// socket. Files, folders and symbolic links pass (their paths and targets are checked apart).
void refuseUnbundledKind(archive_entry* entry);

}  // namespace tolvin
