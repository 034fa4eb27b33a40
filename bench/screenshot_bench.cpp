// "screenshot" from grab to Base64 on the X display in $DISPLAY: median time, picture size,
// and resident memory over a long run. Usage: screenshot_bench [count]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "agent/capture.h"
#include "agent/screen.h"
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
  long rssAfterWarmup = 0;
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
  // Where the time goes, stage by stage.
  std::vector<double> grabMs, scaleMs, jpegMs;
  for (int i = 0; i < std::min(count, 100); ++i) {
    auto t0 = std::chrono::steady_clock::now();
    const auto pixels = display.grab();
    auto t1 = std::chrono::steady_clock::now();
    const auto size = tolvin::outputSize(pixels->width, pixels->height);
    const auto rgb = tolvin::downscaleToRgb(*pixels, {0, 0, pixels->width, pixels->height}, size);
    auto t2 = std::chrono::steady_clock::now();
    const auto jpeg = tolvin::encodeJpeg(rgb, size.width, size.height, 70);
    auto t3 = std::chrono::steady_clock::now();
    grabMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    scaleMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    jpegMs.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  for (auto* v : {&grabMs, &scaleMs, &jpegMs}) std::sort(v->begin(), v->end());
  std::printf("stages (median): grab %.2f ms, downscale %.2f ms, jpeg %.2f ms\n",
              grabMs[grabMs.size() / 2], scaleMs[scaleMs.size() / 2], jpegMs[jpegMs.size() / 2]);
  std::sort(ms.begin(), ms.end());
  const auto frame = display.frame();
  std::printf("screen %.0fx%.0f -> picture %dx%d\n", frame ? frame->width : 0.0,
              frame ? frame->height : 0.0, width, height);
  std::printf("screenshot median %.2f ms (min %.2f, p90 %.2f) over %d\n", ms[ms.size() / 2],
              ms.front(), ms[ms.size() * 9 / 10], count);
  std::printf("jpeg %.1f KB\n", bytes / 1024.0);
  std::printf("resident after 100: %ld KiB, after %d: %ld KiB\n", rssAfterWarmup, count,
              residentKiB());
  return 0;
}
