/*
 * Reads typed values out of a JSON argument object. Each reader looks the key up through member
 * and returns nullopt for a missing key or an unsuitable type, leaving defaults to the caller.
 */
#include "core/args.h"

#include <cmath>
#include <limits>

namespace tolvin {
namespace {

const Json* member(const ArgMap& args, const std::string& key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  // Points into `args`, so it is valid only while that object lives unchanged.
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> argText(const ArgMap& args, const std::string& key) {
  const Json* v = member(args, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> argInt(const ArgMap& args, const std::string& key) {
  const Json* v = member(args, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer()) {
    // Larger unsigned values are capped, because the conversion could turn them negative:
    // 9223372036854775808 becomes 9223372036854775807.
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return v->get<std::int64_t>();
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // 3.0 is integral; 3.5, NaN and values beyond 64 bits are not usable as counts.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9.2e18) return std::nullopt;
    // The limit of 9.2e18 lies just below 2^63, so this cast cannot overflow.
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> argNumber(const ArgMap& args, const std::string& key) {
  const Json* v = member(args, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::vector<double>> argNumbers(const ArgMap& args, const std::string& key) {
  const Json* v = member(args, key);
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<double> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    // One element that is not a number rejects the whole array, while an empty array gives an
    // empty vector.
    if (!e.is_number()) return std::nullopt;
    out.push_back(e.get<double>());
  }
  return out;
}

}  // namespace tolvin
