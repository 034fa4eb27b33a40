/*
 * Saves one web view's downloads into a folder and reveals each finished file. A download is
 * entered in the map with an empty path when it starts, gets its path when WebKit asks for a
 * destination, and leaves the map when it finishes. WebKit emits "finished" after "failed" too, so
 * a failure only empties the path, and the finish handler does the clean-up for both outcomes.
 */
#include "web/downloads.h"

#include <webkit2/webkit2.h>

#include <system_error>

#include "core/xdg.h"
#include "platform/linux/file_manager.h"
#include "platform/linux/gobject_ptr.h"
#include "web/download_name.h"
#include "web/message_sheet.h"

namespace tolvin {

std::filesystem::path Downloads::defaultFolder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // GLib gives null when no download folder is configured; the fallback is then "Downloads" in the
  // home folder.
  if (folder != nullptr && *folder != '\0') return folder;
  return std::filesystem::path(homeDirectory()) / "Downloads";
}

Downloads::Downloads(WebKitWebView* web, std::filesystem::path folder, Reveal reveal)
    : web_(web), folder_(std::move(folder)), reveal_(std::move(reveal)) {
  if (!reveal_) reveal_ = revealInFileManager;
  startedHandler_ = g_signal_connect(webkit_web_view_get_context(web_), "download-started",
                                     G_CALLBACK(&Downloads::started), this);
}

Downloads::~Downloads() {
  // The handlers hold a bare pointer to this object, so all must be disconnected before it goes.
  // The view must still be valid here, since the context is reached through it.
  g_signal_handler_disconnect(webkit_web_view_get_context(web_), startedHandler_);
  while (!downloads_.empty()) stopWatching(downloads_.begin()->first);
}

void Downloads::started(WebKitWebContext*, WebKitDownload* download, void* data) {
  auto* self = static_cast<Downloads*>(data);
  // The context is shared by every view it made; each view has its own downloads.
  if (webkit_download_get_web_view(download) != self->web_) return;
  // This reference keeps the map's key a live object until stopWatching releases it.
  g_object_ref(download);
  self->downloads_.emplace(download, std::filesystem::path());
  g_signal_connect(download, "decide-destination", G_CALLBACK(&Downloads::decideDestination), self);
  g_signal_connect(download, "failed", G_CALLBACK(&Downloads::failed), self);
  g_signal_connect(download, "finished", G_CALLBACK(&Downloads::finished), self);
}

bool Downloads::taken(const std::string& name) const {
  const auto candidate = folder_ / name;
  std::error_code error;
  // A link counts as taken even when it leads nowhere: nothing is written through one.
  if (std::filesystem::symlink_status(candidate, error).type() !=
      std::filesystem::file_type::not_found) {
    return true;
  }
  // A destination already given out may not exist on disk yet: of two simultaneous downloads of
  // report.pdf, the second must become "report 2.pdf".
  for (const auto& [download, destination] : downloads_) {
    if (destination == candidate) return true;
  }
  return false;
}

int Downloads::decideDestination(WebKitDownload* download, char* suggested, void* data) {
  auto* self = static_cast<Downloads*>(data);
  std::error_code error;
  std::filesystem::create_directories(self->folder_, error);
  const std::string name =
      freeDownloadName(cleanDownloadName(suggested ? suggested : ""),
                       [self](const std::string& n) { return self->taken(n); });
  const auto destination = self->folder_ / name;
  // Recorded at once, so the next name chosen sees this one as taken.
  self->downloads_[download] = destination;
  const GCharPtr uri(g_filename_to_uri(destination.c_str(), nullptr, nullptr));
  // An existing file at the destination fails the download rather than being replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void Downloads::failed(WebKitDownload* download, GError* error, void* data) {
  auto* self = static_cast<Downloads*>(data);
  const auto it = self->downloads_.find(download);
  // The empty path tells the finish handler that there is no file to reveal, also after a
  // cancellation, which shows no message. It also frees the name for other downloads.
  if (it != self->downloads_.end()) it->second.clear();
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    return;
  showMessageSheet(GTK_WIDGET(self->web_), "The download didn't finish",
                   error != nullptr ? error->message : "");
}

void Downloads::finished(WebKitDownload* download, void* data) {
  auto* self = static_cast<Downloads*>(data);
  const auto it = self->downloads_.find(download);
  if (it == self->downloads_.end()) return;
  // Copied, because stopWatching erases the map entry that holds it.
  const auto destination = it->second;
  self->stopWatching(download);
  if (!destination.empty()) self->reveal_(destination);
}

void Downloads::stopWatching(WebKitDownload* download) {
  // Disconnects every handler that carries this object as its data. The reference is given up
  // last, as the download may not outlive it.
  g_signal_handlers_disconnect_by_data(download, this);
  downloads_.erase(download);
  g_object_unref(download);
}

}  // namespace tolvin
