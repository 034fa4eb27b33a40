#include "update/signature.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "bundle_fixture.h"
#include "core/error.h"
#include "core/fd.h"
#include "sign_bundle.h"
#include "signing_key.h"
#include "update/code_resources.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;
using sign::SigningKey;
using testing::writeFileWithMode;

constexpr const char* kIdentifier = "app.tolvin.Tolvin";
constexpr const char* kTeam = "TOLVINTEAM";

class SignatureTest : public ::testing::Test {
 protected:
  BundleSigner signer() const { return {key_.publicKeyBase64(), kIdentifier, kTeam}; }
  const fs::path& bundle() const { return fixture_.bundle(); }

  SigningKey key_ = SigningKey::generate();
  testing::BundleFixture fixture_;
};

TEST_F(SignatureTest, ASignedBundleVerifiesAndItsManifestListsEveryFile) {
  sign::signBundle(bundle(), key_, kIdentifier, kTeam);
  EXPECT_TRUE(signedByVelko(bundle(), signer()));
  const auto resources = readCodeResources(*readFile((bundle() / kCodeResourcesPath).c_str()));
  ASSERT_TRUE(resources);
  EXPECT_EQ(resources->identifier, kIdentifier);
  EXPECT_EQ(resources->team, kTeam);
  ASSERT_EQ(resources->files.size(), 4u);
  EXPECT_EQ(resources->files.at("Contents/Linux/tolvin").mode, 0755u);
  EXPECT_EQ(resources->files.at("Contents/Info.plist").mode, 0644u);
  EXPECT_EQ(readFile((bundle() / kCodeSignaturePath).c_str())->size(), 64u);
  // Signing again (a rebuilt bundle) replaces the earlier signature.
  writeFileWithMode(bundle() / "Contents/Resources/new.png", "new");
  sign::signBundle(bundle(), key_, kIdentifier, kTeam);
  EXPECT_TRUE(signedByVelko(bundle(), signer()));
}

TEST_F(SignatureTest, EveryChangeAfterSigningFailsTheCheck) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"a file added", [](const fs::path& b) { writeFileWithMode(b / "Contents/Linux/x", "x"); }},
      {"a file added next to the signature",
       [](const fs::path& b) { writeFileWithMode(b / "Contents/_CodeSignature/extra", "x"); }},
      {"a file added at the top", [](const fs::path& b) { writeFileWithMode(b / "README", "x"); }},
      {"a file removed", [](const fs::path& b) { fs::remove(b / "Contents/Resources/icon.png"); }},
      {"a file changed, same size",
       [](const fs::path& b) {
         writeFileWithMode(b / "Contents/Linux/tolvin", "#!/bin/sh\necho 6.6\n", 0755);
       }},
      {"a mode changed",
       [](const fs::path& b) { fs::permissions(b / "Contents/Info.plist", fs::perms(0664)); }},
      {"the executable bit dropped",
       [](const fs::path& b) { fs::permissions(b / "Contents/Linux/tolvin", fs::perms(0644)); }},
      {"a symbolic link added",
       [](const fs::path& b) { fs::create_symlink("Info.plist", b / "Contents/link"); }},
      {"a file replaced by a link",
       [](const fs::path& b) {
         fs::remove(b / "Contents/Resources/tolvin.desktop");
         fs::create_symlink("/etc/hostname", b / "Contents/Resources/tolvin.desktop");
       }},
      {"the bundle a link to its signed self",
       [](const fs::path& b) {
         fs::rename(b, b.parent_path() / "real");
         fs::create_directory_symlink("real", b);
       }},
      {"a folder a link to its signed self outside the bundle",
       [](const fs::path& b) {
         fs::rename(b / "Contents/Resources", b.parent_path() / "Resources");
         fs::create_directory_symlink("../../Resources", b / "Contents/Resources");
       }},
      {"the signature's folder a link to its signed self outside the bundle",
       [](const fs::path& b) {
         fs::rename(b / "Contents/_CodeSignature", b.parent_path() / "_CodeSignature");
         fs::create_directory_symlink("../../_CodeSignature", b / "Contents/_CodeSignature");
       }},
      {"unsigned",
       [](const fs::path& b) {
         fs::remove(b / kCodeSignaturePath);
         fs::remove(b / kCodeResourcesPath);
       }},
      {"no signature", [](const fs::path& b) { fs::remove(b / kCodeSignaturePath); }},
      {"a truncated signature",
       [](const fs::path& b) { fs::resize_file(b / kCodeSignaturePath, 63); }},
      {"a signature with a byte more",
       [](const fs::path& b) {
         writeFileWithMode(b / kCodeSignaturePath,
                           *readFile((b / kCodeSignaturePath).c_str()) + "x");
       }},
      {"the manifest edited",
       [](const fs::path& b) {
         std::string text = *readFile((b / kCodeResourcesPath).c_str());
         text.insert(text.size() - 2, " ");
         writeFileWithMode(b / kCodeResourcesPath, text);
       }},
  };
  for (const Case& c : cases) {
    testing::BundleFixture fixture;
    sign::signBundle(fixture.bundle(), key_, kIdentifier, kTeam);
    ASSERT_TRUE(signedByVelko(fixture.bundle(), signer())) << c.what;
    c.change(fixture.bundle());
    EXPECT_FALSE(signedByVelko(fixture.bundle(), signer())) << c.what;
  }
}

TEST_F(SignatureTest, OnlyTheRightKeyIdentifierAndTeamPass) {
  sign::signBundle(bundle(), key_, kIdentifier, kTeam);
  const SigningKey other = SigningKey::generate();
  EXPECT_FALSE(signedByVelko(bundle(), {other.publicKeyBase64(), kIdentifier, kTeam}));
  EXPECT_FALSE(signedByVelko(bundle(), {"", kIdentifier, kTeam}));
  EXPECT_FALSE(signedByVelko(bundle(), {"AAAA", kIdentifier, kTeam}));
  EXPECT_FALSE(signedByVelko(bundle(), {key_.publicKeyBase64() + "\n", kIdentifier, kTeam}));

  sign::signBundle(bundle(), key_, "app.tolvin.Other", kTeam);
  EXPECT_FALSE(signedByVelko(bundle(), signer()));
  sign::signBundle(bundle(), key_, kIdentifier, "OTHERTEAM0");
  EXPECT_FALSE(signedByVelko(bundle(), signer()));
  sign::signBundle(bundle(), other, kIdentifier, kTeam);
  EXPECT_FALSE(signedByVelko(bundle(), signer()));
  EXPECT_FALSE(signedByVelko(fixture_.folder() / "missing.app", signer()));
}

TEST_F(SignatureTest, WithoutACompiledInKeyEveryBundleFails) {
  sign::signBundle(bundle(), key_, kIdentifier, kTeam);
  if (!builtInSigner().publicKeyBase64.empty()) GTEST_SKIP() << "this build pins a key";
  EXPECT_FALSE(signedByVelko(bundle()));
}

TEST(SigningKeyTest, SavedKeyIsPrivateNeverReplacedAndLoadsBack) {
  testing::TempDir temp;
  const fs::path file = temp.path() / "release key.pem";
  const SigningKey key = SigningKey::generate();
  key.save(file);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  EXPECT_THROW(SigningKey::generate().save(file), Error);
  EXPECT_EQ(SigningKey::load(file).publicKeyBase64(), key.publicKeyBase64());
  EXPECT_EQ(SigningKey::load(file).sign("m"), key.sign("m"));  // Ed25519 is deterministic
  fs::permissions(file, fs::perms(0640));
  EXPECT_THROW(SigningKey::load(file), Error);
  writeFileWithMode(temp.path() / "not a key", "-----BEGIN PRIVATE KEY-----\n", 0600);
  EXPECT_THROW(SigningKey::load(temp.path() / "not a key"), Error);
}

}  // namespace
}  // namespace tolvin
