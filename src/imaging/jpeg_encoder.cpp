#include "imaging/jpeg_encoder.h"

#include <new>
#include <string>

#include "imaging/image_error.h"
#include "imaging/jpeg_error_box.h"

// libjpeg's headers need size_t and FILE declared before them.
#include <jerror.h>

namespace imaging {

// libjpeg's compressor, its error box, and the destination it writes to. The compressed bytes
// go straight into `output`, which this object alone owns and grows: libjpeg's own memory
// destination frees and reallocates the buffer it is given as it grows, and hands the live one
// back only when the encoding finishes, so an encoding abandoned part way would leave the owner
// with a freed pointer.
struct JpegEncoder::Compressor {
  Compressor() {
    cinfo.err = &errors.manager;
    destination.owner = this;
    destination.init_destination = &Compressor::initDestination;
    destination.empty_output_buffer = &Compressor::emptyOutputBuffer;
    destination.term_destination = &Compressor::termDestination;
  }
  ~Compressor() { jpeg_destroy_compress(&cinfo); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // libjpeg hands back only the jpeg_destination_mgr; the derived part leads to this object.
  struct Destination : jpeg_destination_mgr {
    Compressor* owner = nullptr;
  };

  static Compressor& of(j_compress_ptr cinfo) {
    return *static_cast<Destination*>(cinfo->dest)->owner;
  }

  // Makes room for at least `size` bytes in all; the error exit (a jump) when memory runs out,
  // taken outside the handler so that no exception is left in flight.
  static void growTo(j_compress_ptr cinfo, std::size_t size) {
    Compressor& self = of(cinfo);
    const std::size_t used = self.output.size() - self.destination.free_in_buffer;
    bool grown = true;
    try {
      self.output.resize(size);
    } catch (const std::bad_alloc&) {
      grown = false;
    }
    if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    self.destination.next_output_byte = reinterpret_cast<JOCTET*>(self.output.data()) + used;
    self.destination.free_in_buffer = self.output.size() - used;
  }

  static void initDestination(j_compress_ptr cinfo) {
    Compressor& self = of(cinfo);
    self.output.clear();
    self.destination.free_in_buffer = 0;
    growTo(cinfo, kFirstBuffer);
  }

  // Called with the whole buffer full: twice the room, so a file costs few copies.
  static boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    Compressor& self = of(cinfo);
    self.destination.free_in_buffer = 0;
    growTo(cinfo, 2 * self.output.size());
    return TRUE;
  }

  static void termDestination(j_compress_ptr cinfo) {
    Compressor& self = of(cinfo);
    self.output.resize(self.output.size() - self.destination.free_in_buffer);
    self.destination.free_in_buffer = 0;
  }

  static constexpr std::size_t kFirstBuffer = 64 * 1024;

  jpeg::ErrorBox errors;
  jpeg_compress_struct cinfo{};
  Destination destination{};
  std::string output;
  bool failed = false;
};

JpegEncoder::JpegEncoder(int quality)
    : compressor_(std::make_unique<Compressor>()), quality_(quality) {}

JpegEncoder::~JpegEncoder() = default;

Status JpegEncoder::begin(ImageHeader size) {
  Compressor& c = *compressor_;
  c.failed = !jpeg::runBoxed(c.errors, [&] {
    jpeg_create_compress(&c.cinfo);
    c.cinfo.dest = &c.destination;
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
  if (!c.failed) c.failed = !jpeg::runBoxed(c.errors, [&] { jpeg_finish_compress(&c.cinfo); });
  if (c.failed) {
    return imageFailure(ErrorKind::LocalIo, std::string("jpeg: encode: ") + c.errors.message);
  }
  return std::move(c.output);
}

}  // namespace imaging
