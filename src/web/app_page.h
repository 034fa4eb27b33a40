#pragma once

#include <optional>
#include <string>

namespace tolvin {

// A page is the app's own when its host equals the host of the service origin: both absent
// counts as equal, one absent as unequal, otherwise compared exactly (no case folding).
// Scheme, port and path are not compared.
bool isAppPageHost(const std::optional<std::string>& host,
                   const std::optional<std::string>& baseHost);

// Camera and microphone are granted without a question to the app's own pages only; every
// other capture request (another host, or the screen) is put to the person.
enum class MediaDecision { grant, ask };
MediaDecision mediaDecision(bool cameraOrMicrophoneOnly, const std::optional<std::string>& host,
                            const std::optional<std::string>& baseHost);

}  // namespace tolvin
