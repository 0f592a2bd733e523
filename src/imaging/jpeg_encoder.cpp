/*
 * Compresses RGB rows into a JPEG held in memory. begin sets up libjpeg and its memory
 * destination, writeRow feeds it one scanline at a time, and finish ends the stream and copies the
 * bytes out. All three run libjpeg through runBoxed; after a failure, writeRow and finish no
 * longer call it, so finish reports the message of the step that failed.
 */
#include "imaging/jpeg_encoder.h"

#include <cstdlib>
#include <string>

#include "imaging/image_error.h"
#include "imaging/jpeg_error_box.h"

namespace imaging {
namespace {

struct MallocFree {
  void operator()(unsigned char* bytes) const { std::free(bytes); }
};

}  // namespace

// libjpeg's compressor, its error box, and the buffer jpeg_mem_dest grows with malloc.
struct JpegEncoder::Compressor {
  Compressor() { cinfo.err = &errors.manager; }
  ~Compressor() {
    jpeg_destroy_compress(&cinfo);
    MallocFree{}(buffer);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  jpeg::ErrorBox errors;
  // Zeroed, so jpeg_destroy_compress finds no memory manager and does nothing if begin never ran.
  jpeg_compress_struct cinfo{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool failed = false;
};

JpegEncoder::JpegEncoder(int quality)
    : compressor_(std::make_unique<Compressor>()), quality_(quality) {}

JpegEncoder::~JpegEncoder() = default;

Status JpegEncoder::begin(ImageHeader size) {
  Compressor& c = *compressor_;
  c.failed = !jpeg::runBoxed(c.errors, [&] {
    jpeg_create_compress(&c.cinfo);
    jpeg_mem_dest(&c.cinfo, &c.buffer, &c.size);
    c.cinfo.image_width = size.width;
    c.cinfo.image_height = size.height;
    c.cinfo.input_components = 3;
    c.cinfo.in_color_space = JCS_RGB;
    // The defaults are JFIF YCbCr with 2x2 luma sampling (4:2:0) and Huffman coding.
    jpeg_set_defaults(&c.cinfo);
    jpeg_set_quality(&c.cinfo, quality_, TRUE);
    jpeg_start_compress(&c.cinfo, TRUE);
  });
  if (c.failed) {
    return imageFailure(ErrorKind::LocalIo, std::string("jpeg: encode: ") + c.errors.message);
  }
  return {};
}

void JpegEncoder::writeRow(std::span<const std::uint8_t> rgb) {
  Compressor& c = *compressor_;
  if (c.failed) return;
  // libjpeg takes rows as non-const pointers but only reads them.
  JSAMPROW row = const_cast<JSAMPLE*>(rgb.data());
  // A row beyond the height given to begin raises a libjpeg warning, which the box turns into a
  // failure.
  c.failed = !jpeg::runBoxed(c.errors, [&] { jpeg_write_scanlines(&c.cinfo, &row, 1); });
}

Result<std::string> JpegEncoder::finish() {
  Compressor& c = *compressor_;
  // libjpeg raises an error here if fewer than image_height rows were written.
  if (!c.failed) c.failed = !jpeg::runBoxed(c.errors, [&] { jpeg_finish_compress(&c.cinfo); });
  if (c.failed) {
    return imageFailure(ErrorKind::LocalIo, std::string("jpeg: encode: ") + c.errors.message);
  }
  return std::string(reinterpret_cast<const char*>(c.buffer), c.size);
}

}  // namespace imaging
