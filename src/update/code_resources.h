#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// The signed manifest of a bundle and its detached Ed25519 signature (64 raw bytes), both
// relative to the bundle folder. They are the only files the manifest does not list.
inline constexpr const char* kCodeResourcesPath = "Contents/_CodeSignature/CodeResources";
inline constexpr const char* kCodeSignaturePath = "Contents/_CodeSignature/CodeResources.sig";

// A file's content digest and permission bits.
struct FileSeal {
  std::string sha256;
  unsigned mode = 0;
  bool operator==(const FileSeal&) const = default;
};

// Every file of a bundle by its path relative to the bundle, with "/" between names.
using FileSeals = std::map<std::string, FileSeal>;

struct CodeResources {
  std::string identifier;
  std::string team;
  FileSeals files;
  bool operator==(const CodeResources&) const = default;
};

// The seal of every regular file under `bundle`, the two signature files aside. Throws an Error
// when the folder cannot be read, is itself a symbolic link, or holds anything but folders and
// regular files (a symbolic link, a device, a pipe), as neither signing nor checking may follow
// one.
FileSeals sealBundle(const std::filesystem::path& bundle);
// The same below the open bundle folder `bundle`.
FileSeals sealBundle(int bundle);

// The exact bytes that are signed.
std::string codeResourcesJson(const CodeResources& resources);
// The manifest in `bytes`; none unless every key has its type.
std::optional<CodeResources> readCodeResources(std::string_view bytes);

}  // namespace tolvin
