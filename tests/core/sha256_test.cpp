/*
 * Checks SHA-256 against fixed hex digests, with the input given whole, in pieces or through a
 * descriptor, and Base64 by round trips and by malformed text that must decode to nullopt.
 */
#include "core/sha256.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"
#include "core/fd.h"

namespace tolvin {
namespace {

TEST(Sha256Test, KnownDigestsWholeAndInPieces) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string million(1000000, 'a');
  Sha256 pieces;
  // 7777 is no multiple of SHA-256's 64-byte block, so updates end mid-block; substr cuts the
  // 129th piece to the last 4544 bytes.
  for (std::size_t i = 0; i < million.size(); i += 7777)
    pieces.update(std::string_view(million).substr(i, 7777));
  EXPECT_EQ(pieces.finishHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, DigestsADescriptorToItsEnd) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  Fd read(pipeFds[0]);
  {
    // The write end must close before the digest, or reading to the end of the pipe would block
    // forever.
    Fd write(pipeFds[1]);
    ASSERT_TRUE(writeAll(write.get(), "abc"));
  }
  EXPECT_EQ(sha256HexOfFd(read.get()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Base64Test, DecodesWhatEncodeWritesAndNothingElse) {
  // Lengths 0 to 6 meet every padding case; the explicit 3 keeps the bytes from the NUL on.
  const std::string samples[] = {"",     "f",     "fo",     "foo",
                                 "foob", "fooba", "foobar", std::string("\xff\x00\x10", 3)};
  for (const std::string& bytes : samples) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << base64Encode(bytes);
  }
  for (const char* bad :
       {"Zm9", "Zm9v\n", " Zm9v", "Zm=v", "Zg=a", "Z===", "Zm9-", "Zm9_", "=Zm9", "Zg==Zg=="}) {
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tolvin
