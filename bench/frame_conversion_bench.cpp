// Copying a 1920 x 1080 screen-cast frame out of its buffer as B, G, R, X, for each layout a
// desktop may send: the time the PipeWire thread holds a frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/frame_conversion.h"

namespace {

void BM_CopyAsBgrx(benchmark::State& state) {
  const auto order = static_cast<tolvin::PixelOrder>(state.range(0));
  constexpr int kWidth = 1920, kHeight = 1080;
  const std::size_t stride = static_cast<std::size_t>(kWidth) * tolvin::bytesPerPixel(order);
  std::vector<std::uint8_t> frame(stride * kHeight);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  tolvin::Pixels out;
  for (auto _ : state) {
    tolvin::copyAsBgrx({frame.data(), stride, kWidth, kHeight, order}, {0, 0, kWidth, kHeight},
                       out);
    benchmark::DoNotOptimize(out.data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_CopyAsBgrx)
    ->ArgName("layout")
    ->Arg(static_cast<int>(tolvin::PixelOrder::kBGRx))
    ->Arg(static_cast<int>(tolvin::PixelOrder::kRGBx))
    ->Arg(static_cast<int>(tolvin::PixelOrder::kxRGB))
    ->Arg(static_cast<int>(tolvin::PixelOrder::kRGB))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
