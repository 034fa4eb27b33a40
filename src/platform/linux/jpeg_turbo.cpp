// JPEG through libjpeg-turbo's libjpeg interface, which takes the picture a few rows at a
// time (and BGRX as the X server gives it), so no copy of the whole picture is made for it.
#include <csetjmp>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "platform/jpeg.h"

namespace tolvin {

namespace {

struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// The library's errors end the encode instead of the process (its default is exit()).
[[noreturn]] void jumpOut(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}
void quiet(j_common_ptr, int) {}
void quiet(j_common_ptr) {}

// The compressed bytes go straight into a string, a block at a time.
struct StringDestination {
  jpeg_destination_mgr manager{};
  std::string* out = nullptr;
  JOCTET block[16384];

  static StringDestination& of(j_compress_ptr info) {
    return *reinterpret_cast<StringDestination*>(info->dest);
  }
  static void start(j_compress_ptr info) {
    StringDestination& d = of(info);
    d.manager.next_output_byte = d.block;
    d.manager.free_in_buffer = sizeof d.block;
  }
  static boolean flush(j_compress_ptr info) {
    StringDestination& d = of(info);
    d.out->append(reinterpret_cast<const char*>(d.block), sizeof d.block);
    start(info);
    return TRUE;
  }
  static void finish(j_compress_ptr info) {
    StringDestination& d = of(info);
    d.out->append(reinterpret_cast<const char*>(d.block),
                  sizeof d.block - d.manager.free_in_buffer);
  }
  StringDestination() {
    manager.init_destination = start;
    manager.empty_output_buffer = flush;
    manager.term_destination = finish;
  }
};

struct Compressor {
  jpeg_compress_struct info{};
  ErrorJump error{};
  Compressor() {
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpOut;
    error.manager.emit_message = quiet;
    error.manager.output_message = quiet;
    jpeg_create_compress(&info);
  }
  ~Compressor() { jpeg_destroy_compress(&info); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

// The encode itself, with nothing on this frame that a jump out of the library would skip
// cleaning up: the caller owns the rows, the output and the compressor.
bool compress(Compressor& c, int width, int height, JpegPixels pixels, int quality,
              const std::function<JpegRows()>& nextRows, std::vector<JSAMPROW>& rowPointers,
              StringDestination& destination) {
  if (setjmp(c.error.jump) != 0) {
    jpeg_abort_compress(&c.info);
    return false;
  }
  c.info.dest = &destination.manager;
  c.info.image_width = JDIMENSION(width);
  c.info.image_height = JDIMENSION(height);
  c.info.input_components = pixels == JpegPixels::Rgb ? 3 : 4;
  c.info.in_color_space = pixels == JpegPixels::Rgb ? JCS_EXT_RGB : JCS_EXT_BGRX;
  jpeg_set_defaults(&c.info);  // YCbCr, 4:2:0
  jpeg_set_quality(&c.info, quality, TRUE);
  c.info.dct_method = JDCT_IFAST;
  jpeg_start_compress(&c.info, TRUE);
  while (c.info.next_scanline < c.info.image_height) {
    const JpegRows band = nextRows();
    if (band.count <= 0) {
      jpeg_abort_compress(&c.info);
      return false;
    }
    rowPointers.resize(std::size_t(band.count));
    for (int r = 0; r < band.count; ++r) {
      rowPointers[std::size_t(r)] = const_cast<JSAMPROW>(band.data + std::size_t(r) * band.stride);
    }
    std::size_t given = 0;
    while (given < rowPointers.size() && c.info.next_scanline < c.info.image_height) {
      given += jpeg_write_scanlines(&c.info, rowPointers.data() + given,
                                    JDIMENSION(rowPointers.size() - given));
    }
  }
  jpeg_finish_compress(&c.info);
  return true;
}

}  // namespace

std::string encodeJpeg(int width, int height, JpegPixels pixels, int quality,
                       const std::function<JpegRows()>& nextRows) {
  if (width <= 0 || height <= 0) return {};
  // One compressor per thread: setting one up costs more than a small encode.
  thread_local Compressor compressor;
  std::vector<JSAMPROW> rowPointers;
  std::string out;
  StringDestination destination;
  destination.out = &out;
  if (!compress(compressor, width, height, pixels, quality, nextRows, rowPointers, destination)) {
    return {};
  }
  return out;
}

std::string encodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality) {
  if (rgb.size() < std::size_t(width) * std::size_t(height) * 3) return {};
  bool given = false;
  return encodeJpeg(width, height, JpegPixels::Rgb, quality, [&] {
    if (given) return JpegRows{};
    given = true;
    return JpegRows{rgb.data(), std::size_t(width) * 3, height};
  });
}

}  // namespace tolvin
