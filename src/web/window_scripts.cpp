#include "web/window_scripts.h"

#include "core/text.h"
#include "web/script_literal.h"

namespace tolvin {

std::string webUserAgent(std::string_view version) {
  return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/26.0 Safari/605.1.15 TolvinLinux/" +
         std::string(version.empty() ? "1.0" : version);
}

std::string backToTolvinJS(std::string_view target) {
  return "(function(u){if(document.getElementById('__tlback'))return;"
         "var a=document.createElement('a');a.id='__tlback';a.href=u;"
         "a.textContent='\u2190 Back to Tolvin';"
         "a.style.cssText='position:fixed;z-index:2147483647;left:16px;bottom:16px;"
         "padding:10px 16px;border-radius:999px;background:#0a0a0a;color:#fff;"
         "font:600 14px -apple-system,system-ui,sans-serif;text-decoration:none;"
         "box-shadow:0 6px 24px rgba(0,0,0,.25);border:1px solid rgba(255,255,255,.15)';"
         "(document.body||document.documentElement).appendChild(a);})(" +
         quotedScriptString(target) + ");";
}

std::string offlinePage(std::string_view errorText, std::string_view base) {
  return "<html><body style=\"font:14px -apple-system,system-ui,sans-serif;color:#555;"
         "display:flex;height:100vh;margin:0;align-items:center;justify-content:center;"
         "text-align:center\">\n"
         "<div><div style=\"font-size:17px;font-weight:600;color:#111\">Can't reach Tolvin</div>"
         "<p>" +
         htmlEscape(errorText) +
         "</p>\n<button onclick=\"location.href=" + htmlEscape(quotedScriptString(base)) +
         "\" style=\"font:inherit;padding:6px 14px\">Try again</button></div></body></html>";
}

}  // namespace tolvin
