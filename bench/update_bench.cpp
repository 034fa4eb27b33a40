// Staging a 200 MB update from the local service: the whole check (manifest, download with its
// streamed digest, unpacking, the signature over every file) as MB/s, the streamed SHA-256
// against `openssl dgst -sha256` on the same file in the same run, and this process's resident
// memory throughout.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "core/fd.h"
#include "core/main_queue.h"
#include "core/sha256.h"
#include "platform/subprocess.h"
#include "resident_memory.h"
#include "sign_bundle.h"
#include "signing_key.h"
#include "support/devservice_process.h"
#include "support/temp_dir.h"
#include "update/update_dialogs.h"
#include "update/updater.h"

namespace {
namespace fs = std::filesystem;
using namespace tolvin;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayload = 200'000'000;
constexpr std::size_t kChunk = 1 << 16;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

class NoDialogs : public UpdateDialogs {
 public:
  void alert(const std::string& title, const std::string&) override {
    std::fprintf(stderr, "update_bench: %s\n", title.c_str());
  }
  bool offerDownload(const std::string&, const std::string&) override { return false; }
  void openUrl(const std::string&) override {}
};

// A bundle whose executable is 200 MB that does not compress, in constant memory.
void makeBundle(const fs::path& bundle) {
  fs::create_directories(bundle / "Contents/Linux");
  fs::create_directories(bundle / "Contents/Resources");
  FILE* plist = std::fopen((bundle / "Contents/Info.plist").c_str(), "w");
  std::fputs(
      "<plist><dict><key>CFBundleShortVersionString</key><string>2.0</string></dict></plist>\n",
      plist);
  std::fclose(plist);
  const Fd fd(::open((bundle / "Contents/Linux/tolvin").c_str(), O_WRONLY | O_CREAT, 0755));
  std::mt19937_64 random(42);
  std::string chunk(kChunk, '\0');
  for (std::size_t written = 0; written < kPayload; written += kChunk) {
    for (std::size_t i = 0; i < kChunk; i += 8) {
      const std::uint64_t r = random();
      std::memcpy(chunk.data() + i, &r, 8);
    }
    const std::size_t size = std::min(kChunk, kPayload - written);
    if (!writeAll(fd.get(), std::string_view(chunk).substr(0, size))) std::abort();
  }
}

// Zips the bundle (stored, not compressed, as its bytes would not shrink), streaming each file.
void zipBundle(const fs::path& bundle, const fs::path& zip) {
  const std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                       archive_write_free);
  archive_write_set_format_zip(writer.get());
  archive_write_set_options(writer.get(), "zip:compression=store");
  archive_write_open_filename(writer.get(), zip.c_str());
  std::vector<fs::path> paths{bundle};
  for (const auto& e : fs::recursive_directory_iterator(bundle)) paths.push_back(e.path());
  std::string buffer(kChunk, '\0');
  for (const fs::path& path : paths) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                              archive_entry_free);
    const std::string name =
        "Tolvin.app" + std::string(path == bundle ? "" : "/") +
        (path == bundle ? std::string() : path.lexically_relative(bundle).generic_string());
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), S_ISDIR(st.st_mode) ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), st.st_mode & 0777);
    archive_entry_set_size(entry.get(), S_ISREG(st.st_mode) ? st.st_size : 0);
    archive_write_header(writer.get(), entry.get());
    if (!S_ISREG(st.st_mode)) continue;
    const Fd fd(::open(path.c_str(), O_RDONLY));
    for (ssize_t n; (n = ::read(fd.get(), buffer.data(), buffer.size())) > 0;)
      archive_write_data(writer.get(), buffer.data(), std::size_t(n));
  }
  archive_write_close(writer.get());
}

// The file's digest fed in the pieces a download delivers (libcurl hands over at most 16 KiB).
std::string streamedDigest(const fs::path& file) {
  const Fd fd(::open(file.c_str(), O_RDONLY));
  Sha256 sha;
  std::string buffer(16 * 1024, '\0');
  for (ssize_t n; (n = ::read(fd.get(), buffer.data(), buffer.size())) > 0;)
    sha.update(std::string_view(buffer.data(), std::size_t(n)));
  return sha.finishHex();
}

}  // namespace

int main() {
  testing::TempDir temp;
  const fs::path bundle = temp.path() / "build" / "Tolvin.app";
  makeBundle(bundle);
  const auto key = sign::SigningKey::generate();
  sign::signBundle(bundle, key, "app.tolvin.Tolvin", "TOLVINTEAM");
  const fs::path zip = temp.path() / "Tolvin.zip";
  zipBundle(bundle, zip);
  fs::remove_all(bundle.parent_path());
  const double megabytes = double(fs::file_size(zip)) / 1e6;

  // The two digests of the same file, each read once first so both find it in the page cache.
  streamedDigest(zip);
  auto start = Clock::now();
  const std::string ours = streamedDigest(zip);
  const double oursSeconds = seconds(Clock::now() - start);
  std::string theirs;
  start = Clock::now();
  auto openssl = Subprocess::spawn({.executable = "/usr/bin/openssl",
                                    .args = {"dgst", "-sha256", "-r", zip.string()},
                                    .onOutput = [&](std::string_view s) { theirs += s; }});
  openssl->wait();
  openssl->waitForOutput(std::chrono::seconds(5));
  const double opensslSeconds = seconds(Clock::now() - start);
  if (!theirs.starts_with(ours)) std::fprintf(stderr, "update_bench: the digests differ\n");

  testing::DevServiceProcess service(temp.path(), 2,
                                     {"--update-bundle", zip.string(), "--update-version", "2.0"});
  GMainContext* context = g_main_context_new();
  const MainQueue queue(context);
  NoDialogs dialogs;
  bool ready = false;
  const long before = residentKiB();
  std::atomic<long> peak{before};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      long now = residentKiB();
      long seen = peak;
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  {
    const auto updater = std::make_shared<Updater>(
        UpdaterConfig{service.origin(),
                      "1.0",
                      std::nullopt,
                      temp.path() / "data",
                      BundleSigner{key.publicKeyBase64(), "app.tolvin.Tolvin", "TOLVINTEAM"},
                      {},
                      {}},
        dialogs, queue);
    updater->setOnReady([&](const std::string&) { ready = true; });
    start = Clock::now();
    updater->check(false);
    while (!ready && (updater->busy() || g_main_context_pending(context)))
      g_main_context_iteration(context, TRUE);
  }
  const double checkSeconds = seconds(Clock::now() - start);
  sampling = false;
  sampler.join();
  g_main_context_unref(context);
  if (!ready) {
    std::fprintf(stderr, "update_bench: the update was not staged\n");
    return 1;
  }
  std::printf("update staging of a %.0f MB bundle from the local service\n", megabytes);
  std::printf("  whole check (download, digest, unpack, signature): %.2f s, %.0f MB/s\n",
              checkSeconds, megabytes / checkSeconds);
  std::printf("  streamed SHA-256 %.0f MB/s, openssl dgst -sha256 %.0f MB/s: %.2fx its time\n",
              megabytes / oursSeconds, megabytes / opensslSeconds, oursSeconds / opensslSeconds);
  std::printf("  resident memory: %.1f MiB before, %.1f MiB at most during the check\n",
              double(before) / 1024, double(peak) / 1024);
  return 0;
}
