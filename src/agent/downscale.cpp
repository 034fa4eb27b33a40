#include "agent/downscale.h"

#include <algorithm>
#include <cmath>

#include "agent/downscale_kernels.h"

namespace tolvin {

namespace kernels = downscale_kernels;

void kernels::averageRowScalar(const std::uint8_t* src, const std::uint32_t* firsts,
                               const std::uint16_t* weights, std::size_t taps, std::size_t width,
                               std::uint16_t* dst) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* px = src + std::size_t(firsts[x]) * 4;
    const std::uint16_t* w = weights + x * taps;
    std::uint32_t b = 0, g = 0, red = 0;
    for (std::size_t k = 0; k < taps; ++k) {
      b += px[k * 4] * w[k];
      g += px[k * 4 + 1] * w[k];
      red += px[k * 4 + 2] * w[k];
    }
    dst[x * 3] = std::uint16_t(red);
    dst[x * 3 + 1] = std::uint16_t(g);
    dst[x * 3 + 2] = std::uint16_t(b);
  }
}

void kernels::blendRowsScalar(const std::uint16_t* const* rows, const std::uint32_t* weights,
                              std::size_t count, std::size_t values, std::uint8_t* out) {
  for (std::size_t i = 0; i < values; ++i) {
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < count; ++k) sum += rows[k][i] * weights[k];
    out[i] = std::uint8_t((sum + 32768) >> 16);
  }
}

std::vector<DownscalePath> supportedDownscalePaths() {
  std::vector<DownscalePath> paths{DownscalePath::Scalar};
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("sse2")) paths.push_back(DownscalePath::Sse2);
  if (__builtin_cpu_supports("avx2")) paths.push_back(DownscalePath::Avx2);
#endif
  return paths;
}

const char* downscalePathName(DownscalePath path) {
  switch (path) {
    case DownscalePath::Scalar:
      return "scalar";
    case DownscalePath::Sse2:
      return "sse2";
    case DownscalePath::Avx2:
      return "avx2";
  }
  return "?";
}

Downscaler::Downscaler(const Pixels& source, const PixelRect& crop, OutputSize size,
                       DownscalePath path)
    : source_(source), crop_(crop), size_(size), path_(path) {
  // Separable area averaging in fixed point: each output pixel's weights (the share of each
  // source pixel it covers) sum to 256 along each axis.
  const auto spans = [](int outLength, int inLength) {
    const double step = double(inLength) / outLength;
    std::vector<Span> out(outLength);
    for (int o = 0; o < outLength; ++o) {
      const double a = o * step, b = (o + 1) * step;
      Span& s = out[o];
      s.first = int(a);
      const int last = std::min(int(std::ceil(b)) - 1, inLength - 1);
      int given = 0;
      for (int i = s.first; i <= last; ++i) {
        const double share = (std::min(b, double(i + 1)) - std::max(a, double(i))) / step;
        s.weights.push_back(std::uint32_t(std::lround(share * 256)));
        given += int(s.weights.back());
      }
      s.weights.back() += std::uint32_t(256 - given);  // rounding leftovers to the last one
    }
    return out;
  };
  const std::vector<Span> across = spans(size.width, crop.width);
  down_ = spans(size.height, crop.height);

  for (const Span& s : across) taps_ = std::max(taps_, s.weights.size());
  // Spans of one or two pixels (scaling by up to 2) have loops of their own.
  tapsPadded_ = taps_ <= 2 ? 2 : (taps_ + 3) / 4 * 4;
  firsts_.resize(size.width);
  weights_.assign(std::size_t(size.width) * taps_, 0);
  for (int x = 0; x < size.width; ++x) {
    const Span& s = across[x];
    // A span never leaves the row, so starting a little earlier keeps all taps inside it.
    firsts_[x] = std::uint32_t(std::min(s.first, crop.width - int(taps_)));
    const std::size_t shift = std::size_t(s.first) - firsts_[x];
    for (std::size_t k = 0; k < s.weights.size(); ++k) {
      weights_[x * taps_ + shift + k] = std::uint16_t(s.weights[k]);
    }
  }
  if (path_ != DownscalePath::Scalar) {
    // The vector code reads whole groups of four source pixels: the pixels whose padded span
    // would run past the row's end are left to the plain code (firsts only grow).
    while (vectorWidth_ < size.width &&
           firsts_[vectorWidth_] + tapsPadded_ <= std::size_t(crop.width)) {
      ++vectorWidth_;
    }
    channelWeights_.assign(std::size_t(vectorWidth_) * tapsPadded_ * 4, 0);
    for (int x = 0; x < vectorWidth_; ++x) {
      for (std::size_t k = 0; k < taps_; ++k) {
        std::fill_n(channelWeights_.begin() + (x * tapsPadded_ + k) * 4, 4,
                    weights_[x * taps_ + k]);
      }
    }
  }

  std::size_t ringSize = 1;
  for (const Span& s : down_) ringSize = std::max(ringSize, s.weights.size() + 1);
  // Room for the value the vector code writes past each row.
  ringStride_ = std::size_t(size.width) * 3 + 8;
  ring_.assign(ringSize * ringStride_, 0);
  ringRow_.assign(ringSize, -1);
}

const std::uint16_t* Downscaler::averagedRow(int r) {
  const std::size_t slot = std::size_t(r) % ringRow_.size();
  std::uint16_t* dst = ring_.data() + slot * ringStride_;
  if (ringRow_[slot] == r) return dst;
  ringRow_[slot] = r;
  const std::uint8_t* src =
      source_.bytes() + std::size_t(crop_.y + r) * source_.stride + std::size_t(crop_.x) * 4;
  std::size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (path_ != DownscalePath::Scalar && tapsPadded_ == 2) {
    if (path_ == DownscalePath::Avx2) {
      kernels::averageRow2Avx2(src, firsts_.data(), channelWeights_.data(),
                               std::size_t(vectorWidth_), dst);
    } else {
      kernels::averageRow2Sse2(src, firsts_.data(), channelWeights_.data(),
                               std::size_t(vectorWidth_), dst);
    }
    done = std::size_t(vectorWidth_);
  } else if (path_ == DownscalePath::Avx2) {
    kernels::averageRowAvx2(src, firsts_.data(), channelWeights_.data(), tapsPadded_,
                            std::size_t(vectorWidth_), dst);
    done = std::size_t(vectorWidth_);
  } else if (path_ == DownscalePath::Sse2) {
    kernels::averageRowSse2(src, firsts_.data(), channelWeights_.data(), tapsPadded_,
                            std::size_t(vectorWidth_), dst);
    done = std::size_t(vectorWidth_);
  }
#endif
  kernels::averageRowScalar(src, firsts_.data() + done, weights_.data() + done * taps_, taps_,
                            std::size_t(size_.width) - done, dst + done * 3);
  return dst;
}

int Downscaler::next(std::uint8_t* out, std::size_t stride, int maxRows) {
  const std::size_t values = std::size_t(size_.width) * 3;
  int produced = 0;
  std::vector<const std::uint16_t*> rows;
  for (; produced < maxRows && y_ < size_.height; ++produced, ++y_) {
    const Span& s = down_[y_];
    rows.clear();
    // At most ring size - 1 consecutive rows: none pushes out another one of them.
    for (std::size_t k = 0; k < s.weights.size(); ++k) {
      rows.push_back(averagedRow(s.first + int(k)));
    }
    std::uint8_t* o = out + std::size_t(produced) * stride;
    switch (path_) {
#if defined(__x86_64__) || defined(__i386__)
      case DownscalePath::Avx2:
        kernels::blendRowsAvx2(rows.data(), s.weights.data(), rows.size(), values, o);
        break;
      case DownscalePath::Sse2:
        kernels::blendRowsSse2(rows.data(), s.weights.data(), rows.size(), values, o);
        break;
#endif
      default:
        kernels::blendRowsScalar(rows.data(), s.weights.data(), rows.size(), values, o);
        break;
    }
  }
  return produced;
}

}  // namespace tolvin
