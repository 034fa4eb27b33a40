#pragma once

#include <jsc/jsc.h>

#include <memory>
#include <string>

namespace tolvin::testing {

// A bare JavaScriptCore context (no page, no display): scripts are checked by the engine the
// window runs them in.
class JsEngine {
 public:
  JsEngine() : context_(jsc_context_new()) {}
  ~JsEngine() { g_object_unref(context_); }
  JsEngine(const JsEngine&) = delete;
  JsEngine& operator=(const JsEngine&) = delete;

  // The script's value as a string; "EXCEPTION: ..." when it threw or did not parse.
  std::string run(const std::string& script) {
    jsc_context_clear_exception(context_);
    JSCValue* value = jsc_context_evaluate(context_, script.data(), script.size());
    std::string out;
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      out = std::string("EXCEPTION: ") + jsc_exception_get_message(exception);
    } else {
      char* text = jsc_value_to_string(value);
      out = text ? text : "";
      g_free(text);
    }
    g_object_unref(value);
    return out;
  }

 private:
  JSCContext* context_;
};

}  // namespace tolvin::testing
