#include "core/keychain.h"

#include "core/text.h"

namespace tolvin {

std::optional<std::string> Keychain::get(const std::string& account) const {
  std::optional<std::string> bytes = store_.lookup(service_, account);
  if (!bytes || !isValidUtf8(*bytes)) return std::nullopt;
  return bytes;
}

void Keychain::set(const std::string& account, const std::optional<std::string>& value) const {
  store_.remove(service_, account);
  if (value) store_.add(service_, account, *value);
}

}  // namespace tolvin
