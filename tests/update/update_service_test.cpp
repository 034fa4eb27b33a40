// The local service's update offer, and the updater staging what it offers.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bundle_fixture.h"
#include "core/args.h"
#include "core/fd.h"
#include "core/main_queue.h"
#include "core/sha256.h"
#include "fakes/fake_update_dialogs.h"
#include "platform/http.h"
#include "sign_bundle.h"
#include "signing_key.h"
#include "support/devservice_process.h"
#include "update/bundle_layout.h"
#include "update/updater.h"
#include "zip_folder.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the local service as a test process and reads over HTTP what it says about updates. When it
// is given a signed, zipped bundle, its manifest must carry the version and the zip's digest, and
// the download must be the same bytes. An Updater that knows the signer's public key then has to
// stage that zip, its callbacks run by iterating a GLib context by hand. Without an offer, the
// manifest must be a 404.
TEST(UpdateServiceTest, TheServiceAnnouncesItsZipWithItsDigestAndTheUpdaterStagesIt) {
  testing::BundleFixture fixture;
  testing::writeFileWithMode(fixture.bundle() / kBundleInfoPlist, testing::infoPlist("2.0"));
  const auto key = sign::SigningKey::generate();
  sign::signBundle(fixture.bundle(), key, "app.tolvin.Tolvin", "TOLVINTEAM");
  const fs::path zip = fixture.folder() / "Tolvin.zip";
  testing::zipFolder(fixture.bundle(), kBundleName, zip);
  const std::string bytes = *readFile(zip.c_str());

  testing::DevServiceProcess service(fixture.folder(), 2,
                                     {"--update-bundle", zip.string(), "--update-version", "2.0"});
  const HttpResponse manifest =
      Http().perform({.url = service.origin() + "/downloads/Tolvin-linux.json"});
  ASSERT_EQ(manifest.status, 200);
  const Json announced = Json::parse(manifest.body);
  EXPECT_EQ(announced["version"], "2.0");
  EXPECT_EQ(announced["sha256"], sha256Hex(bytes));
  const HttpResponse download =
      Http().perform({.url = service.origin() + "/downloads/" + "Tolvin-linux.zip"});
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, bytes);

  // A context apart from the default one. The block below ends the updater and the queue before
  // the context is given up, since the queue is built on it.
  GMainContext* context = g_main_context_new();
  {
    const MainQueue queue(context);
    testing::FakeUpdateDialogs dialogs;
    std::vector<std::string> ready;
    const auto updater = std::make_shared<Updater>(
        UpdaterConfig{service.origin(),
                      "1.9",
                      std::nullopt,
                      fixture.folder() / "data",
                      BundleSigner{key.publicKeyBase64(), "app.tolvin.Tolvin", "TOLVINTEAM"},
                      {},
                      {}},
        dialogs, queue);
    updater->setOnReady([&](const std::string& version) { ready.push_back(version); });
    updater->check(false);
    // Until the check has ended and handed everything over, however slow the machine is.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // The end of the check and the ready callback are two events: busy() may be false while the
    // callback still waits in the context, so pending work keeps the loop going. FALSE below keeps
    // an iteration from blocking, so the deadline is looked at on each turn.
    while (ready.empty() && (updater->busy() || g_main_context_pending(context)) &&
           std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(context, FALSE);
      std::this_thread::yield();
    }
    EXPECT_EQ(ready, std::vector<std::string>{"2.0"});
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(updater->dmgURL(), service.origin() + "/downloads/Tolvin-linux.zip");
  }
  g_main_context_unref(context);
}

TEST(UpdateServiceTest, WithoutAnOfferThereIsNoManifest) {
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  EXPECT_EQ(Http().perform({.url = service.origin() + "/downloads/Tolvin-linux.json"}).status, 404);
}

}  // namespace
}  // namespace tolvin
