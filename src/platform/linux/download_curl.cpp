#include <curl/curl.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/fd.h"
#include "core/sha256.h"
#include "platform/download.h"
#include "platform/linux/curl_ready.h"

namespace tolvin {
namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Sink {
  CURL* curl;
  int fd;
  Sha256 sha;
  std::uint64_t size = 0;
  std::string failure;
  int writeError = 0;
};

size_t onBody(char* data, size_t, size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  long status = 0;
  curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return CURL_WRITEFUNC_ERROR;  // nothing of an error page is kept
  if (sink.size + count > kMaxDownload) {
    sink.failure = "the download is larger than " + std::to_string(kMaxDownload >> 20) + " MiB";
    return CURL_WRITEFUNC_ERROR;
  }
  const std::string_view bytes(data, count);
  if (!writeAll(sink.fd, bytes)) {
    sink.writeError = errno;
    sink.failure = std::string("cannot write the download: ") + std::strerror(errno);
    return CURL_WRITEFUNC_ERROR;
  }
  sink.sha.update(bytes);
  sink.size += count;
  return count;
}

}  // namespace

DownloadResult downloadToFile(const std::string& url, const std::filesystem::path& file) {
  DownloadResult result;
  const std::unique_ptr<CURL, CurlFree> curl(curlReady() ? curl_easy_init() : nullptr);
  if (!curl) {
    result.failure = "HTTP is not available";
    return result;
  }
  const Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    result.failure = "cannot create " + file.string() + ": " + std::strerror(errno);
    return result;
  }
  Sink sink{curl.get(), fd.get(), {}, 0, {}, 0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A download that started on https stays on it.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                   url.starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 60'000L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxDownload));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  result.size = sink.size;
  result.writeError = sink.writeError;
  if (result.status != 200) {
    result.failure = result.status == 0 ? curl_easy_strerror(code)
                                        : "the server answered " + std::to_string(result.status);
    return result;
  }
  if (code != CURLE_OK) {
    result.failure = sink.failure.empty() ? curl_easy_strerror(code) : sink.failure;
    return result;
  }
  if (::fsync(fd.get()) != 0) {
    result.writeError = errno;
    result.failure = std::string("cannot write the download: ") + std::strerror(errno);
    return result;
  }
  result.sha256 = sink.sha.finishHex();
  return result;
}

}  // namespace tolvin
