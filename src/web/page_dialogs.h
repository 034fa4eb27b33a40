#pragma once

#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitScriptDialog WebKitScriptDialog;
typedef struct _WebKitFileChooserRequest WebKitFileChooserRequest;
typedef struct _WebKitPermissionRequest WebKitPermissionRequest;

namespace tolvin {

// The page's own dialogs as dialogs attached to the window: alert, confirm and prompt, the file
// chooser of <input type=file>, and camera or microphone requests (granted at once when the
// page on screen is an app page, put to the person otherwise). The page waits for each answer.
class PageDialogs {
 public:
  PageDialogs(WebKitWebView* web, const std::string& base);
  ~PageDialogs();
  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;

 private:
  static int scriptDialog(WebKitWebView* web, WebKitScriptDialog* dialog, void* self);
  static int fileChooser(WebKitWebView* web, WebKitFileChooserRequest* request, void* self);
  static int permission(WebKitWebView* web, WebKitPermissionRequest* request, void* self);

  WebKitWebView* web_;
  std::string base_;
};

}  // namespace tolvin
