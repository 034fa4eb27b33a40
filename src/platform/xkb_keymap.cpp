/*
 * Compiles keymap text with a short-lived xkbcommon context that is kept off the default include
 * paths and the environment, and that logs critical messages only.
 */
#include "platform/xkb_keymap.h"

namespace tolvin {

XkbKeymapPtr compileKeymap(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (text.empty()) return nullptr;
  const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
      xkb_context_new(
          xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)),
      xkb_context_unref);
  if (!context) return nullptr;
  xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
  // The keymap holds its own reference to the context, so releasing ours on return is fine.
  return XkbKeymapPtr(xkb_keymap_new_from_buffer(context.get(), text.data(), text.size(),
                                                 XKB_KEYMAP_FORMAT_TEXT_V1,
                                                 XKB_KEYMAP_COMPILE_NO_FLAGS));
}

}  // namespace tolvin
