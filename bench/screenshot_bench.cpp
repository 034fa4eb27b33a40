// "screenshot" from grab to Base64 on the X display in $DISPLAY: median time, picture size,
// and resident memory over a long run. Usage: screenshot_bench [count]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "agent/capture.h"
#include "agent/downscale.h"
#include "agent/screen.h"
#include "core/base64.h"
#include "core/sleeper.h"
#include "platform/jpeg.h"
#include "platform/linux/display_x11.h"
#include "resident_memory.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const auto x = tolvin::XConnection::open();
  if (!x) {
    std::fprintf(stderr, "screenshot_bench: no X display\n");
    return 1;
  }
  tolvin::X11Display display(x, tolvin::RealSleeper::shared());
  tolvin::Screen screen(display, tolvin::RealSleeper::shared());
  std::vector<double> ms;
  std::size_t bytes = 0;
  long rssAfterWarmup = 0, rssAfterAll = 0;
  int width = 0, height = 0;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto picture = screen.capture(std::nullopt);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    bytes = picture.base64.size() * 3 / 4;
    width = picture.width;
    height = picture.height;
    if (i == std::min(count - 1, 99)) rssAfterWarmup = residentKiB();
  }
  // Taken before the stage breakdown below, whose picture-sized buffers are its own.
  rssAfterAll = residentKiB();
  // Where the time goes, stage by stage: each stage alone, then scaling and encoding together
  // as a screenshot runs them (band by band, no picture-sized buffer in between).
  const auto since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  };
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> grabMs, scaleMs, jpegMs, fusedMs, base64Ms;
  for (int i = 0; i < std::min(count, 100); ++i) {
    auto t = std::chrono::steady_clock::now();
    const auto pixels = display.grab();
    grabMs.push_back(since(t));
    const tolvin::PixelRect whole{0, 0, pixels->width, pixels->height};
    const auto size = tolvin::outputSize(pixels->width, pixels->height);
    t = std::chrono::steady_clock::now();
    const auto rgb = tolvin::downscaleToRgb(*pixels, whole, size);
    scaleMs.push_back(since(t));
    t = std::chrono::steady_clock::now();
    const auto jpeg = tolvin::encodeJpeg(rgb, size.width, size.height, 70);
    jpegMs.push_back(since(t));
    t = std::chrono::steady_clock::now();
    const auto fused = tolvin::encodePicture(*pixels, whole, size, 70);
    fusedMs.push_back(since(t));
    t = std::chrono::steady_clock::now();
    const auto text = tolvin::base64Encode(fused);
    base64Ms.push_back(since(t));
  }
  std::printf(
      "stages (median): grab %.2f ms, downscale %.2f ms (%s), jpeg %.2f ms; downscale+jpeg "
      "together %.2f ms, base64 %.2f ms\n",
      median(grabMs), median(scaleMs),
      tolvin::downscalePathName(tolvin::supportedDownscalePaths().back()), median(jpegMs),
      median(fusedMs), median(base64Ms));
  // A zoom on a 400x300 region of the last screenshot, beside a full screenshot.
  std::vector<double> zoomMs, fullMs;
  for (int i = 0; i < 200; ++i) {
    auto t = std::chrono::steady_clock::now();
    screen.capture(std::nullopt);
    fullMs.push_back(since(t));
    t = std::chrono::steady_clock::now();
    screen.capture(std::vector<double>{300, 200, 700, 500});
    zoomMs.push_back(since(t));
  }
  std::printf("zoom 400x300 median %.2f ms, full screenshot %.2f ms (%.0f%%)\n", median(zoomMs),
              median(fullMs), 100 * median(zoomMs) / median(fullMs));
  std::sort(ms.begin(), ms.end());
  const auto frame = display.frame();
  std::printf("screen %.0fx%.0f -> picture %dx%d\n", frame ? frame->width : 0.0,
              frame ? frame->height : 0.0, width, height);
  std::printf("screenshot median %.2f ms (min %.2f, p90 %.2f) over %d\n", ms[ms.size() / 2],
              ms.front(), ms[ms.size() * 9 / 10], count);
  std::printf("jpeg %.1f KB\n", bytes / 1024.0);
  std::printf("resident after 100: %ld KiB, after %d: %ld KiB\n", rssAfterWarmup, count,
              rssAfterAll);
  return 0;
}
