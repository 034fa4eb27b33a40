#include "support/temp_dir.h"

#include <cstdlib>
#include <string>

namespace tolvin::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolvin-test.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  // Canonical, so tests can compare with canonical paths the code produces.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tolvin::testing
