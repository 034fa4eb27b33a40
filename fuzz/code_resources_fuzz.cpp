// Fuzz target: a bundle's CodeResources, signed with the update key, beside one real file.
// The reader's result writes out and reads back the same, and the signature check accepts the
// bundle exactly when the manifest names the signer and lists that file as it is; the same
// manifest with a signature of other bytes is always refused.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "signing_key.h"
#include "update/code_resources.h"
#include "update/signature.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

struct Bundle {
  Bundle() {
    fs::create_directories(root / "Contents/MacOS");
    fs::create_directories(root / "Contents/_CodeSignature");
    writeFile(root / "Contents/MacOS/tolvin", "#!/bin/sh\n");
    fs::permissions(root / "Contents/MacOS/tolvin", fs::perms(0755));
  }
  const fs::path root =
      fs::temp_directory_path() / ("tolvin-signature-fuzz-" + std::to_string(getpid()));
  const tolvin::sign::SigningKey key = tolvin::sign::SigningKey::generate();
  const tolvin::BundleSigner signer{key.publicKeyBase64(), "app.tolvin.Tolvin", "TOLVINTEAM"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Bundle bundle;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto read = tolvin::readCodeResources(bytes);
  if (read) {
    require(tolvin::readCodeResources(tolvin::codeResourcesJson(*read)) == read,
            "a manifest writes out and reads back the same");
  }

  writeFile(bundle.root / tolvin::kCodeResourcesPath, bytes);
  writeFile(bundle.root / tolvin::kCodeSignaturePath, bundle.key.sign(bytes));
  const bool accepted = tolvin::signedByVelko(bundle.root, bundle.signer);
  const bool matches = read && read->identifier == bundle.signer.identifier &&
                       read->team == bundle.signer.team &&
                       read->files == tolvin::sealBundle(bundle.root);
  require(accepted == matches, "a signed manifest is accepted exactly when it fits the bundle");

  writeFile(bundle.root / tolvin::kCodeSignaturePath, bundle.key.sign(std::string(bytes) + " "));
  require(!tolvin::signedByVelko(bundle.root, bundle.signer), "another signature is refused");
  return 0;
}
