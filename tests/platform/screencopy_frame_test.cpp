// A wlroots screen copy's buffer read as the picture the person sees: every wl_shm format the
// agent reads, rows at the buffer's own stride, y-inverted copies and every output transform.
#include "platform/linux/screencopy_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tolvin {
namespace {

// wl_shm's format codes, as the protocol defines them: two of its own, the rest DRM's fourcc.
constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
  return std::uint32_t(a) | std::uint32_t(b) << 8 | std::uint32_t(c) << 16 | std::uint32_t(d) << 24;
}
constexpr std::uint32_t kArgb8888 = 0, kXrgb8888 = 1;

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// How a format lays a colour out, from its definition: the bits of a little-endian word
// (high to low in the format's name), or bytes for the 3-byte ones.
struct Format {
  const char* name;
  std::uint32_t code;
  int bytes;
  // Each colour's shift in the word and its width in bits; the unused bits are all set.
  int red, green, blue, bits;
};
const Format kFormats[] = {
    {"XRGB8888", kXrgb8888, 4, 16, 8, 0, 8},
    {"ARGB8888", kArgb8888, 4, 16, 8, 0, 8},
    {"XBGR8888", fourcc('X', 'B', '2', '4'), 4, 0, 8, 16, 8},
    {"ABGR8888", fourcc('A', 'B', '2', '4'), 4, 0, 8, 16, 8},
    {"RGBX8888", fourcc('R', 'X', '2', '4'), 4, 24, 16, 8, 8},
    {"RGBA8888", fourcc('R', 'A', '2', '4'), 4, 24, 16, 8, 8},
    {"BGRX8888", fourcc('B', 'X', '2', '4'), 4, 8, 16, 24, 8},
    {"BGRA8888", fourcc('B', 'A', '2', '4'), 4, 8, 16, 24, 8},
    {"RGB888", fourcc('R', 'G', '2', '4'), 3, 16, 8, 0, 8},
    {"BGR888", fourcc('B', 'G', '2', '4'), 3, 0, 8, 16, 8},
    {"XRGB2101010", fourcc('X', 'R', '3', '0'), 4, 20, 10, 0, 10},
    {"XBGR2101010", fourcc('X', 'B', '3', '0'), 4, 0, 10, 20, 10},
};

// One pixel of a colour in a format, little-endian.
std::vector<std::uint8_t> encoded(const Format& f, Rgb c) {
  const auto wide = [&](std::uint8_t v) {  // 8 bits to the format's width, as screens widen
    return f.bits == 8 ? std::uint32_t(v) : (std::uint32_t(v) << 2) | (v >> 6);
  };
  const std::uint32_t colours =
      (wide(c.r) << f.red) | (wide(c.g) << f.green) | (wide(c.b) << f.blue);
  const std::uint32_t used = ((1u << f.bits) - 1) << f.red | ((1u << f.bits) - 1) << f.green |
                             ((1u << f.bits) - 1) << f.blue;
  const std::uint32_t word = colours | (f.bytes == 4 ? ~used : 0);
  std::vector<std::uint8_t> out;
  for (int i = 0; i < f.bytes; ++i) out.push_back(std::uint8_t(word >> (8 * i)));
  return out;
}

// A buffer of these rows in a format, each row padded to `stride` bytes with 0xee (which no
// pixel holds: a row read at the wrong place shows it).
std::vector<std::uint8_t> bufferOf(const Format& f, const std::vector<std::vector<Rgb>>& rows,
                                   std::uint32_t stride) {
  std::vector<std::uint8_t> bytes(stride * rows.size(), 0xee);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      const auto px = encoded(f, rows[y][x]);
      std::copy(px.begin(), px.end(), bytes.begin() + std::ptrdiff_t(y * stride + x * f.bytes));
    }
  }
  return bytes;
}

std::vector<std::vector<Rgb>> colours(const Pixels& p) {
  std::vector<std::vector<Rgb>> rows(std::size_t(p.height));
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* px = p.bytes() + std::size_t(y) * p.stride + std::size_t(x) * 4;
      rows[std::size_t(y)].push_back({px[2], px[1], px[0]});
    }
  }
  return rows;
}

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255},
    kBlack{0, 0, 0}, kGrey{64, 128, 192};

// Red stays red in every format the agent reads, and rows are read at the buffer's stride,
// however much it pads them.
TEST(ScreencopyFrameTest, EveryFormatGivesItsColoursAtItsStride) {
  const std::vector<std::vector<Rgb>> picture = {{kRed, kGreen, kBlue}, {kWhite, kBlack, kGrey}};
  for (const Format& f : kFormats) {
    for (const std::uint32_t padding : {0u, 4u, 52u}) {
      SCOPED_TRACE(std::string(f.name) + " padded by " + std::to_string(padding));
      const std::uint32_t stride = 3 * std::uint32_t(f.bytes) + padding;
      const auto bytes = bufferOf(f, picture, stride);
      Pixels out, turning;
      ASSERT_TRUE(readScreencopy(bytes.data(), {f.code, 3, 2, stride}, 0, false, out, turning));
      EXPECT_EQ(colours(out), picture);
    }
  }
  // A format it does not read, and a stride too short for the row: nothing is read.
  const std::vector<std::uint8_t> bytes(64, 0);
  Pixels out, turning;
  EXPECT_FALSE(
      readScreencopy(bytes.data(), {fourcc('Y', 'U', 'Y', 'V'), 2, 2, 8}, 0, false, out, turning));
  EXPECT_FALSE(readScreencopy(bytes.data(), {kXrgb8888, 4, 2, 12}, 0, false, out, turning));
  EXPECT_FALSE(readableLayout({kXrgb8888, 4, 2, 12}));
  EXPECT_TRUE(readableLayout({kXrgb8888, 4, 2, 16}));
}

// The buffer is the upright picture mirrored when the transform is flipped, then turned
// counter-clockwise by its angle; read, it is upright again. A point of the picture is sent to
// a pointer bound to the output where the buffer showed it: both mappings agree.
TEST(ScreencopyFrameTest, EveryTransformAndAYInvertedCopyGiveTheUprightPicture) {
  // Six pixels told apart by their red: the buffer
  //   a b c
  //   d e f
  const auto px = [](char name) { return Rgb{std::uint8_t(name), 0, 0}; };
  const auto rows = [&](std::vector<std::string> lines) {
    std::vector<std::vector<Rgb>> out;
    for (const auto& line : lines) {
      out.emplace_back();
      for (const char c : line) out.back().push_back(px(c));
    }
    return out;
  };
  struct Case {
    const char* name;
    std::uint32_t transform;  // wl_output's
    bool yInvert;
    std::vector<std::string> upright;
  };
  const Case cases[] = {
      {"normal", 0, false, {"abc", "def"}},
      {"90", 1, false, {"da", "eb", "fc"}},
      {"180", 2, false, {"fed", "cba"}},
      {"270", 3, false, {"cf", "be", "ad"}},
      {"flipped", 4, false, {"cba", "fed"}},
      {"flipped-90", 5, false, {"ad", "be", "cf"}},
      {"flipped-180", 6, false, {"def", "abc"}},
      {"flipped-270", 7, false, {"fc", "eb", "da"}},
      // The rows of a y-inverted copy lie bottom first: the buffer is really "def" over "abc".
      {"normal, y-inverted", 0, true, {"def", "abc"}},
      {"90, y-inverted", 1, true, {"ad", "be", "cf"}},
      {"flipped-270, y-inverted", 7, true, {"cf", "be", "ad"}},
  };
  const Format& xrgb = kFormats[0];
  const std::uint32_t stride = 3 * 4 + 8;
  const auto bytes = bufferOf(xrgb, rows({"abc", "def"}), stride);
  Pixels out, turning;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(readScreencopy(bytes.data(), {kXrgb8888, 3, 2, stride}, c.transform, c.yInvert, out,
                               turning));
    const auto [width, height] = uprightSize(3, 2, c.transform);
    EXPECT_EQ((std::array{out.width, out.height}), (std::array{width, height}));
    EXPECT_EQ(out.stride, std::size_t(out.width) * 4);
    EXPECT_EQ(colours(out), rows(c.upright));
    // Each pixel's centre, as a fraction of the picture, lies where the buffer had that pixel.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const auto [u, v] =
            untransformedFraction((x + 0.5) / width, (y + 0.5) / height, c.transform);
        const int bx = int(u * 3), by = c.yInvert ? 1 - int(v * 2) : int(v * 2);
        EXPECT_EQ(colours(out)[std::size_t(y)][std::size_t(x)],
                  px("abcdef"[std::size_t(by * 3 + bx)]))
            << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace tolvin
