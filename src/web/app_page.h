#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// Camera and microphone are granted without a question to the app's own pages only; every
// other capture request (another origin, or the screen) is put to the person.
enum class MediaDecision { grant, ask };
// `pageUrl` is the page asking; only a page of exactly `base`'s origin is the app's own.
MediaDecision mediaDecision(bool cameraOrMicrophoneOnly, std::string_view base,
                            const std::optional<std::string>& pageUrl);

}  // namespace tolvin
