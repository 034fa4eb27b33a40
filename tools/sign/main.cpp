// tolvin-sign: makes the release key and signs update bundles with it.
//
//   tolvin-sign --keygen PRIVATE_KEY_FILE     new key (mode 600), public key printed in Base64
//   tolvin-sign --key PRIVATE_KEY_FILE [--identifier ID] [--team TEAM] BUNDLE
//
// The private key is never printed. Errors are one line on standard error and exit status 1;
// a wrong command line exits 2.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "core/error.h"
#include "sign_bundle.h"
#include "signing_key.h"

namespace {

constexpr const char* kUsage =
    "usage: tolvin-sign --keygen PRIVATE_KEY_FILE | tolvin-sign --key PRIVATE_KEY_FILE "
    "[--identifier ID] [--team TEAM] BUNDLE";

int usage() {
  std::fprintf(stderr, "%s\n", kUsage);
  return 2;
}

int run(const std::vector<std::string_view>& args) {
  using tolvin::sign::SigningKey;
  if (args.size() == 2 && args[0] == "--keygen") {
    const SigningKey key = SigningKey::generate();
    key.save(std::string(args[1]));
    std::printf("%s\n", key.publicKeyBase64().c_str());
    return 0;
  }
  std::string keyFile, identifier = TOLVIN_APP_ID, team = TOLVIN_TEAM_ID, bundle;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--key" && hasValue)
      keyFile = args[++i];
    else if (args[i] == "--identifier" && hasValue)
      identifier = args[++i];
    else if (args[i] == "--team" && hasValue)
      team = args[++i];
    else if (bundle.empty() && !args[i].starts_with("--"))
      bundle = args[i];
    else
      return usage();
  }
  if (keyFile.empty() || bundle.empty() || identifier.empty() || team.empty()) return usage();
  tolvin::sign::signBundle(bundle, SigningKey::load(keyFile), identifier, team);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolvin-sign: %s\n", e.what());
    return 1;
  }
}
