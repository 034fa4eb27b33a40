#pragma once

#include <filesystem>
#include <functional>
#include <map>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _GError GError;

namespace tolvin {

// Web downloads of one web view: each lands in the download folder under a free name (never
// over an existing file, never outside the folder), and a finished one is revealed.
class Downloads {
 public:
  using Reveal = std::function<void(const std::filesystem::path& file)>;

  // The XDG download folder, else ~/Downloads.
  static std::filesystem::path defaultFolder();

  // `reveal` defaults to the file manager.
  Downloads(WebKitWebView* web, std::filesystem::path folder, Reveal reveal = nullptr);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

 private:
  static void started(WebKitWebContext*, WebKitDownload* download, void* self);
  static int decideDestination(WebKitDownload* download, char* suggested, void* self);
  static void failed(WebKitDownload* download, GError* error, void* self);
  static void finished(WebKitDownload* download, void* self);
  bool taken(const std::string& name) const;
  void stopWatching(WebKitDownload* download);

  WebKitWebView* web_;
  std::filesystem::path folder_;
  Reveal reveal_;
  unsigned long startedHandler_ = 0;
  // Every download of this view until it finishes; its destination once chosen.
  std::map<WebKitDownload*, std::filesystem::path> downloads_;
};

}  // namespace tolvin
