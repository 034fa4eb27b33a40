// The downscale's inner loops for x86: SSE2, which every x86-64 has, and AVX2, compiled for
// that processor function by function and only called where it is present.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "agent/downscale_kernels.h"

namespace tolvin::downscale_kernels {

// Products and sums fit 16 bits: each weight is at most 256 and a pixel's weights sum to 256,
// so a channel's total is at most 255 * 256.

void averageRowSse2(const std::uint8_t* src, const std::uint32_t* firsts,
                    const std::uint16_t* channelWeights, std::size_t tapsPadded, std::size_t width,
                    std::uint16_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t x = 0; x < width; ++x) {
    // The index is widened before the multiplication, so where size_t has 64 bits the byte offset,
    // at 4 bytes per pixel, cannot wrap at 32 bits.
    const std::uint8_t* px = src + std::size_t(firsts[x]) * 4;
    // Weights are stored per channel, so with 8 padded taps output pixel 3 starts at 3 * 8 * 4 =
    // 96.
    const std::uint16_t* w = channelWeights + x * tapsPadded * 4;
    __m128i sum = zero;
    // A step loads 16 source bytes even where the weights are zero padding: the padding adds
    // nothing to the sum, but its bytes are still read, so the whole padded span has to lie inside
    // the row.
    for (std::size_t k = 0; k < tapsPadded; k += 4, px += 16, w += 16) {
      // Four BGRX pixels, two to a register as 16-bit values, each times its weight.
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
      const __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(p, zero),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
      const __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(p, zero),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8)));
      sum = _mm_add_epi16(sum, _mm_add_epi16(lo, hi));
    }
    // The two halves hold partial B, G, R, X totals from alternate source pixels, and folding them
    // gives the full totals. Blue 100 at weight 64 and 200 at weight 192 make 6400 + 38400 =
    // 44800, which is 175 * 256.
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
    // B G R X to R G B X; the X lands where the next pixel's R goes.
    sum = _mm_shufflelo_epi16(sum, _MM_SHUFFLE(3, 0, 1, 2));
    // Writes four values but advances by three, so pixels must go in ascending order for the next
    // R to replace this X. The last pixel's X stays at dst[width * 3], which the buffer must have
    // room for.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x * 3), sum);
  }
}

// Does the same 16-bit arithmetic as averageRowSse2, so the results are identical; an odd last
// pixel is handed to that function.
__attribute__((target("avx2"))) void averageRowAvx2(const std::uint8_t* src,
                                                    const std::uint32_t* firsts,
                                                    const std::uint16_t* channelWeights,
                                                    std::size_t tapsPadded, std::size_t width,
                                                    std::uint16_t* dst) {
  const __m256i zero = _mm256_setzero_si256();
  const std::size_t stride = tapsPadded * 4;
  std::size_t x = 0;
  // Two output pixels at a time, one in each half of the register.
  for (; x + 2 <= width; x += 2) {
    const std::uint8_t* pa = src + std::size_t(firsts[x]) * 4;
    const std::uint8_t* pb = src + std::size_t(firsts[x + 1]) * 4;
    const std::uint16_t* wa = channelWeights + x * stride;
    const std::uint16_t* wb = wa + stride;
    __m256i sum = zero;
    for (std::size_t k = 0; k < tapsPadded; k += 4, pa += 16, pb += 16, wa += 16, wb += 16) {
      // loadu2 takes the address for the high half first: pixel x goes low and x + 1 high, and the
      // weight loads below must keep the same order.
      const __m256i p = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(pb),
                                            reinterpret_cast<const __m128i*>(pa));
      const __m256i wlo = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(wb),
                                              reinterpret_cast<const __m128i*>(wa));
      const __m256i whi = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(wb + 8),
                                              reinterpret_cast<const __m128i*>(wa + 8));
      // The 256-bit unpack works inside each half, so this takes the first two source pixels of
      // both spans and the next line the other two; wlo and whi are split to match.
      const __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(p, zero), wlo);
      const __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(p, zero), whi);
      sum = _mm256_add_epi16(sum, _mm256_add_epi16(lo, hi));
    }
    // The byte shift also stays within each half, so the two output pixels' totals do not mix.
    sum = _mm256_add_epi16(sum, _mm256_srli_si256(sum, 8));
    sum = _mm256_shufflelo_epi16(sum, _MM_SHUFFLE(3, 0, 1, 2));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x * 3), _mm256_castsi256_si128(sum));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (x + 1) * 3),
                     _mm256_extracti128_si256(sum, 1));
  }
  // Only the per-output arrays move forward; src stays, because firsts holds positions counted
  // from the start of the source row.
  if (x < width) {
    averageRowSse2(src, firsts + x, channelWeights + x * stride, tapsPadded, width - x,
                   dst + x * 3);
  }
}

// Two taps per output pixel (scaling by up to 2, as from 1920 or 2560 to 1280): two pixels'
// spans share a register, each span a 64-bit load.
void averageRow2Sse2(const std::uint8_t* src, const std::uint32_t* firsts,
                     const std::uint16_t* channelWeights, std::size_t width, std::uint16_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t x = 0;
  for (; x + 2 <= width; x += 2) {
    // Eight bytes are exactly two BGRX pixels, so nothing beyond a two-pixel span is read. Pixel x
    // fills the low half and x + 1 the high half.
    const __m128i p = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + std::size_t(firsts[x]) * 4)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + std::size_t(firsts[x + 1]) * 4)));
    const std::uint16_t* w = channelWeights + x * 8;
    // After widening, a belongs wholly to pixel x and b to x + 1, with the first tap in the low
    // four values and the second in the high four.
    __m128i a = _mm_mullo_epi16(_mm_unpacklo_epi8(p, zero),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
    __m128i b = _mm_mullo_epi16(_mm_unpackhi_epi8(p, zero),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8)));
    // Adds the second tap to the first, then swaps B and R. With weights 171 and 85, channel
    // values 90 and 30 give 15390 + 2550 = 17940, about 70.1 * 256.
    a = _mm_shufflelo_epi16(_mm_add_epi16(a, _mm_srli_si128(a, 8)), _MM_SHUFFLE(3, 0, 1, 2));
    b = _mm_shufflelo_epi16(_mm_add_epi16(b, _mm_srli_si128(b, 8)), _MM_SHUFFLE(3, 0, 1, 2));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x * 3), a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (x + 1) * 3), b);
  }
  if (x < width) {
    const __m128i p =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + std::size_t(firsts[x]) * 4));
    __m128i a =
        _mm_mullo_epi16(_mm_unpacklo_epi8(p, zero),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(channelWeights + x * 8)));
    a = _mm_shufflelo_epi16(_mm_add_epi16(a, _mm_srli_si128(a, 8)), _MM_SHUFFLE(3, 0, 1, 2));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x * 3), a);
  }
}

__attribute__((target("avx2"))) void averageRow2Avx2(const std::uint8_t* src,
                                                     const std::uint32_t* firsts,
                                                     const std::uint16_t* channelWeights,
                                                     std::size_t width, std::uint16_t* dst) {
  const __m256i zero = _mm256_setzero_si256();
  std::size_t x = 0;
  // Four output pixels at a time: x and x + 1 in the low half, x + 2 and x + 3 in the high.
  for (; x + 4 <= width; x += 4) {
    const auto span = [&](std::size_t i) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + std::size_t(firsts[i]) * 4));
    };
    const __m256i p = _mm256_set_m128i(_mm_unpacklo_epi64(span(x + 2), span(x + 3)),
                                       _mm_unpacklo_epi64(span(x), span(x + 1)));
    const std::uint16_t* w = channelWeights + x * 8;
    // Weights of x, x + 1, x + 2, x + 3 in the order the unpacking puts the pixels in.
    const __m256i wa = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(w + 16),
                                           reinterpret_cast<const __m128i*>(w));
    const __m256i wb = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(w + 24),
                                           reinterpret_cast<const __m128i*>(w + 8));
    // The unpack splits each half, so a holds pixels x and x + 2 and b holds x + 1 and x + 3. That
    // is why wa skips from w to w + 16.
    __m256i a = _mm256_mullo_epi16(_mm256_unpacklo_epi8(p, zero), wa);
    __m256i b = _mm256_mullo_epi16(_mm256_unpackhi_epi8(p, zero), wb);
    a = _mm256_shufflelo_epi16(_mm256_add_epi16(a, _mm256_srli_si256(a, 8)),
                               _MM_SHUFFLE(3, 0, 1, 2));
    b = _mm256_shufflelo_epi16(_mm256_add_epi16(b, _mm256_srli_si256(b, 8)),
                               _MM_SHUFFLE(3, 0, 1, 2));
    // The stores alternate between a and b to follow pixel order; otherwise one pixel's X would
    // overwrite an R already written.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x * 3), _mm256_castsi256_si128(a));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (x + 1) * 3), _mm256_castsi256_si128(b));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (x + 2) * 3), _mm256_extracti128_si256(a, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (x + 3) * 3), _mm256_extracti128_si256(b, 1));
  }
  // Up to three pixels remain, done as a pair and a single one as needed.
  if (x < width) averageRow2Sse2(src, firsts + x, channelWeights + x * 8, width - x, dst + x * 3);
}

// Exact 32-bit products of 16-bit values and weights, from their low and high halves.

void blendRowsSse2(const std::uint16_t* const* rows, const std::uint32_t* weights,
                   std::size_t count, std::size_t values, std::uint8_t* out) {
  // Half of 65536, added before the shift so that the result rounds to nearest. Rows of 25600 and
  // 25856 (100 and 101) at weight 128 each sum to 6586368, or 100.5, which comes out as 101.
  const __m128i half = _mm_set1_epi32(32768);
  std::size_t i = 0;
  for (; i + 8 <= values; i += 8) {
    __m128i a = half, b = half;
    for (std::size_t k = 0; k < count; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      const __m128i w = _mm_set1_epi16(short(weights[k]));
      // The high half must be the unsigned product, since row values reach 65280 and would count
      // as negative if signed. 65280 * 256 gives low 0 and high 255, interleaved below into
      // 16711680.
      const __m128i lo = _mm_mullo_epi16(v, w), hi = _mm_mulhi_epu16(v, w);
      a = _mm_add_epi32(a, _mm_unpacklo_epi16(lo, hi));
      b = _mm_add_epi32(b, _mm_unpackhi_epi16(lo, hi));
    }
    // The largest sum, 65280 * 256 + 32768, shifts down to 255, so neither pack saturates.
    const __m128i words = _mm_packs_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
  }
  // The last values, fewer than eight, use the same sum and rounding as the vector loop, and
  // nothing is written past out[values - 1].
  for (; i < values; ++i) {
    std::uint32_t sum = 32768;
    for (std::size_t k = 0; k < count; ++k) sum += rows[k][i] * weights[k];
    out[i] = std::uint8_t(sum >> 16);
  }
}

__attribute__((target("avx2"))) void blendRowsAvx2(const std::uint16_t* const* rows,
                                                   const std::uint32_t* weights, std::size_t count,
                                                   std::size_t values, std::uint8_t* out) {
  const __m256i half = _mm256_set1_epi32(32768);
  std::size_t i = 0;
  for (; i + 16 <= values; i += 16) {
    __m256i a = half, b = half;
    for (std::size_t k = 0; k < count; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
      const __m256i w = _mm256_set1_epi16(short(weights[k]));
      const __m256i lo = _mm256_mullo_epi16(v, w), hi = _mm256_mulhi_epu16(v, w);
      // Here a gets values i to i + 3 and i + 8 to i + 11, and b the other two groups of four.
      a = _mm256_add_epi32(a, _mm256_unpacklo_epi16(lo, hi));
      b = _mm256_add_epi32(b, _mm256_unpackhi_epi16(lo, hi));
    }
    // Unpacking and packing both work within each half, so the values come back in order.
    const __m256i words = _mm256_packs_epi32(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16));
    // Packing words with itself repeats eight bytes within each half, so the low eight of each
    // half are stored separately.
    const __m256i bytes = _mm256_packus_epi16(words, words);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i + 8), _mm256_extracti128_si256(bytes, 1));
  }
  for (; i < values; ++i) {
    std::uint32_t sum = 32768;
    for (std::size_t k = 0; k < count; ++k) sum += rows[k][i] * weights[k];
    out[i] = std::uint8_t(sum >> 16);
  }
}

}  // namespace tolvin::downscale_kernels
#endif
