#pragma once

namespace tolvin::endpoints {

// Paths of the service, relative to its origin.
inline constexpr const char* kPoll = "/api/devices/poll";
inline constexpr const char* kResult = "/api/devices/result";
inline constexpr const char* kSession = "/api/auth/get-session";
inline constexpr const char* kPairSession = "/api/devices/pair-session";
inline constexpr const char* kUpdateManifest = "/downloads/Tolvin-linux.json";
inline constexpr const char* kSettings = "/settings";
inline constexpr const char* kDevices = "/settings/devices";

}  // namespace tolvin::endpoints
