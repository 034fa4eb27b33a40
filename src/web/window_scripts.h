#pragma once

#include <string>
#include <string_view>

namespace tolvin {

// The user agent of the window: Safari's, naming this application and its version ("1.0"
// when the build has none).
std::string webUserAgent(std::string_view version);

// Script that adds one "← Back to Tolvin" link to `target` at the bottom left of the page,
// unless the document has it already.
std::string backToTolvinJS(std::string_view target);

// The page shown when a load fails: the failure's description and a "Try again" button that
// goes to `base`. Both are escaped for where they stand (HTML text; a script string in an
// HTML attribute), so neither can add markup or script to the page.
std::string offlinePage(std::string_view errorText, std::string_view base);

// Bodies of asynchronous functions run inside the page, with the page's cookies.
// The signed-in user's id as a string, or null.
inline constexpr const char* kSessionProbeScript =
    "const r = await fetch('/api/auth/get-session', { credentials: 'include' }); "
    "if (!r.ok) return null; const j = await r.json().catch(() => null); "
    "return j && j.user ? String(j.user.id) : null;";
// A device token for the arguments `name` and `platform`, or null.
inline constexpr const char* kPairingScript =
    "const r = await fetch('/api/devices/pair-session', { method: 'POST', credentials: "
    "'include', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name, "
    "platform }) }); const j = await r.json().catch(() => ({})); return j.token || null;";

}  // namespace tolvin
