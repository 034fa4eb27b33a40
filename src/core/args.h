#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvin {

using Json = nlohmann::json;
// A command's "args" and every action's result: text keys to JSON values.
using ArgMap = Json;
using ResultMap = Json;

// Typed readers of an argument map. A value of another type reads as absent.
std::optional<std::string> argText(const ArgMap& args, const std::string& key);
// An integral number; a number with a fractional part reads as absent.
std::optional<std::int64_t> argInt(const ArgMap& args, const std::string& key);
// Any number, integral or not.
std::optional<double> argNumber(const ArgMap& args, const std::string& key);
// A list counts only when every element is a number.
std::optional<std::vector<double>> argNumbers(const ArgMap& args, const std::string& key);

}  // namespace tolvin
