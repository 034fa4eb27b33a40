#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/fd.h"

namespace tolvin::testing {

enum class ArchiveFormat { kZip, kTar };

// Zips `folder` as the archive's top-level item `name` (folders, files with their modes,
// symbolic links as links), or puts it in a tar archive.
inline void zipFolder(const std::filesystem::path& folder, const std::string& name,
                      const std::filesystem::path& zip,
                      ArchiveFormat format = ArchiveFormat::kZip) {
  namespace fs = std::filesystem;
  struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
  };
  struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
  };
  const std::unique_ptr<archive, WriterFree> writer(archive_write_new());
  if (format == ArchiveFormat::kZip)
    archive_write_set_format_zip(writer.get());
  else
    archive_write_set_format_pax_restricted(writer.get());
  if (archive_write_open_filename(writer.get(), zip.c_str()) != ARCHIVE_OK) std::abort();
  const auto add = [&](const fs::path& path, const std::string& inside) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) std::abort();
    const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), inside.c_str());
    archive_entry_set_filetype(entry.get(), S_ISDIR(st.st_mode)   ? AE_IFDIR
                                            : S_ISLNK(st.st_mode) ? AE_IFLNK
                                                                  : AE_IFREG);
    archive_entry_set_perm(entry.get(), st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) archive_entry_set_symlink(entry.get(), fs::read_symlink(path).c_str());
    const std::string data = S_ISREG(st.st_mode) ? *readFile(path.c_str()) : std::string();
    archive_entry_set_size(entry.get(), la_int64_t(data.size()));
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) std::abort();
    if (!data.empty()) archive_write_data(writer.get(), data.data(), data.size());
  };
  add(folder, name);
  for (const auto& e : fs::recursive_directory_iterator(folder))
    add(e.path(), name + "/" + e.path().lexically_relative(folder).generic_string());
  if (archive_write_close(writer.get()) != ARCHIVE_OK) std::abort();
}

}  // namespace tolvin::testing
