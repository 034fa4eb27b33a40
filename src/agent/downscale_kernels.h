#pragma once

// The inner loops of the downscale, one per processor path.
#include <cstddef>
#include <cstdint>

namespace tolvin::downscale_kernels {

// One BGRX row averaged across into RGB values (256 times each channel, 3 per pixel) for
// output pixels [0, width): `taps` weights per pixel starting at source pixel firsts[x].
void averageRowScalar(const std::uint8_t* src, const std::uint32_t* firsts,
                      const std::uint16_t* weights, std::size_t taps, std::size_t width,
                      std::uint16_t* dst);
// Rows of averaged values blended down: out[i] = sum(rows[k][i] * weights[k]) / 65536,
// rounded. The weights sum to 256.
void blendRowsScalar(const std::uint16_t* const* rows, const std::uint32_t* weights,
                     std::size_t count, std::size_t values, std::uint8_t* out);

#if defined(__x86_64__) || defined(__i386__)
// The same for output pixels [0, width), whose spans of `tapsPadded` (a multiple of 4) source
// pixels all lie inside the row; `channelWeights` holds each weight four times. They write
// one value past the end of the row.
void averageRowSse2(const std::uint8_t* src, const std::uint32_t* firsts,
                    const std::uint16_t* channelWeights, std::size_t tapsPadded, std::size_t width,
                    std::uint16_t* dst);
void averageRowAvx2(const std::uint8_t* src, const std::uint32_t* firsts,
                    const std::uint16_t* channelWeights, std::size_t tapsPadded, std::size_t width,
                    std::uint16_t* dst);
// The same for spans of two source pixels (`channelWeights` 8 values per output pixel).
void averageRow2Sse2(const std::uint8_t* src, const std::uint32_t* firsts,
                     const std::uint16_t* channelWeights, std::size_t width, std::uint16_t* dst);
void averageRow2Avx2(const std::uint8_t* src, const std::uint32_t* firsts,
                     const std::uint16_t* channelWeights, std::size_t width, std::uint16_t* dst);
void blendRowsSse2(const std::uint16_t* const* rows, const std::uint32_t* weights,
                   std::size_t count, std::size_t values, std::uint8_t* out);
void blendRowsAvx2(const std::uint16_t* const* rows, const std::uint32_t* weights,
                   std::size_t count, std::size_t values, std::uint8_t* out);
#endif

}  // namespace tolvin::downscale_kernels
