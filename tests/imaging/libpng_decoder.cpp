#include "libpng_decoder.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/decoding_slot.h"
#include "imaging/image_error.h"
#include "imaging/png_pixels.h"
#include "imaging/png_rows.h"

namespace imaging::testing {
namespace {

using png::PixelFormat;
using png::straightToPremultiplied;

// Filled by the error callback before it jumps; trivially destructible so the jump skips
// nothing that needs running.
struct PngFailure {
  char text[256];
  ErrorKind kind = ErrorKind::BadInput;  // LocalIo when reading the file failed
};

void onPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->text, sizeof failure->text, "%s", message);
  png_longjmp(png, 1);
}

// Warnings do not fail a decoding, and the standard streams belong to the log.
void onPngWarning(png_structp, png_const_charp) {}

// libpng's own reader calls every short read "Read Error"; a file that ends early says so here.
void readFromFile(png_structp png, png_bytep data, std::size_t length) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, file) == length) return;
  if (std::ferror(file)) {
    static_cast<PngFailure*>(png_get_error_ptr(png))->kind = ErrorKind::LocalIo;
    char text[128];
    std::snprintf(text, sizeof text, "read error: %s", systemErrorText(errno).c_str());
    png_error(png, text);
  }
  png_error(png, "truncated file: it ends before the IEND chunk");
}

// Runs one libpng call; false when libpng reported an error (its longjmp lands here). The
// only frames the jump crosses are this one and libpng's own, none with destructors.
template <class Step>
bool guarded(png_structp png, const Step& step) {
  if (setjmp(png_jmpbuf(png))) return false;
  step();
  return true;
}

class PngReadHandle {
 public:
  explicit PngReadHandle(PngFailure* failure)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, onPngError, onPngWarning)) {
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngReadHandle() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
  PngReadHandle(const PngReadHandle&) = delete;
  PngReadHandle& operator=(const PngReadHandle&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

PixelFormat pixelFormat(png_structp png, png_infop info) {
  PixelFormat format;
  format.bitDepth = png_get_bit_depth(png, info);
  format.colorType = png_get_color_type(png, info);
  png_bytep transAlpha = nullptr;
  int transCount = 0;
  png_color_16p transColor = nullptr;
  const bool hasTrns = png_get_tRNS(png, info, &transAlpha, &transCount, &transColor) != 0;
  if (format.colorType == PNG_COLOR_TYPE_PALETTE) {
    // Indices past the palette read as opaque black, as libpng's own expansion gives them.
    format.palette.fill(Rgba16{0, 0, 0, 65535});
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &entries, &count);
    for (int i = 0; i < count; ++i) {
      const std::uint32_t a = hasTrns && i < transCount ? transAlpha[i] * 257u : 65535u;
      format.palette[static_cast<std::size_t>(i)] = straightToPremultiplied(
          entries[i].red * 257u, entries[i].green * 257u, entries[i].blue * 257u, a);
    }
  } else if (hasTrns && transColor != nullptr &&
             (format.colorType == PNG_COLOR_TYPE_GRAY || format.colorType == PNG_COLOR_TYPE_RGB)) {
    // Decoders mask the unused high bits of the key (ISO/IEC 15948 11.3.2.1).
    const std::uint32_t mask = (1u << format.bitDepth) - 1;
    format.hasKey = true;
    if (format.colorType == PNG_COLOR_TYPE_GRAY) {
      format.key = {transColor->gray & mask, 0, 0};
    } else {
      format.key = {transColor->red & mask, transColor->green & mask, transColor->blue & mask};
    }
  }
  return format;
}

class PngDecoding {
 public:
  PngDecoding(std::FILE* file, PixelSink& sink) : file_(file), sink_(sink), handle_(&failure_) {}

  Status run() {
    png_structp png = handle_.png();
    png_infop info = handle_.info();
    if (png == nullptr || info == nullptr) {
      return imageFailure(ErrorKind::LocalIo, "png: out of memory");
    }
    // libpng's own side limit would fail as "Invalid IHDR data"; the bound is checked below,
    // once the header is read, so the failure can name it.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // A bad CRC fails the decoding in ancillary chunks as in critical ones.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // Skip (after their CRC) every ancillary chunk but tRNS: no colour management is applied.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_fn(png, file_, readFromFile);
    if (!guarded(png, [&] { png_read_info(png, info); })) return libpngFailure();

    const std::uint32_t width = png_get_image_width(png, info);
    const std::uint32_t height = png_get_image_height(png, info);
    if (auto sides = png::checkSides(width, height); !sides) return sides;
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    const PixelFormat format = pixelFormat(png, info);
    ImageHeader header{width, height, interlaced};
    header.opaqueRgb8 = !interlaced && format.bitDepth == 8 && !format.hasKey &&
                        format.colorType == PNG_COLOR_TYPE_RGB;
    if (auto started = sink_.start(header); !started) return started;
    if (!sink_.wantsPixels()) return {};
    RgbRowSink* rgbRows = header.opaqueRgb8 ? sink_.rgbRows() : nullptr;
    const DecodingSlot slot;
    if (!guarded(png, [&] { png_start_read_image(png); })) return libpngFailure();
    row_.resize(png_get_rowbytes(png, info));

    // libpng gives the rows of each pass in turn, and no rows of an empty pass.
    Status rows = png::deliverRows(*this, sink_, rgbRows, format, width, height, interlaced);
    if (!rows) return rows;
    if (!guarded(png, [&] { png_read_end(png, nullptr); })) return libpngFailure();
    return {};
  }

  // The rows as deliverRows reads them.
  void startPass(std::uint32_t, std::uint32_t) {}
  Result<std::span<const std::uint8_t>> nextRow() {
    if (!guarded(handle_.png(), [&] { png_read_row(handle_.png(), row_.data(), nullptr); })) {
      return libpngFailure();
    }
    return std::span<const std::uint8_t>(row_);
  }

 private:
  std::unexpected<Error> libpngFailure() const {
    return imageFailure(failure_.kind, std::string("png: ") + failure_.text);
  }

  std::FILE* file_;
  PixelSink& sink_;
  PngFailure failure_{};
  PngReadHandle handle_;
  std::vector<std::uint8_t> row_;
};

}  // namespace

Status decodePngWithLibpng(std::FILE* file, PixelSink& sink) {
  return PngDecoding(file, sink).run();
}

}  // namespace imaging::testing
