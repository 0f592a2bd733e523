#include "imaging/png_decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "imaging/decoding_slot.h"
#include "imaging/image_error.h"
#include "imaging/png_chunk_reader.h"
#include "imaging/png_image_data.h"
#include "imaging/png_unfilter.h"

namespace imaging {
namespace {

// A row buffer then stays below 512 KiB whatever the picture, as with JPEG's 16-bit frame size.
constexpr std::uint32_t kMaxDimension = 65535;

// Colour types (ISO/IEC 15948 11.2.2).
enum ColorType : int { kGray = 0, kRgb = 2, kPalette = 3, kGrayAlpha = 4, kRgbAlpha = 6 };

int channelsOf(int colorType) {
  switch (colorType) {
    case kRgb:
      return 3;
    case kGrayAlpha:
      return 2;
    case kRgbAlpha:
      return 4;
    default:
      return 1;
  }
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t bigEndian16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }

// How to read pixel x of a row as premultiplied 16-bit RGBA.
struct PixelFormat {
  int bitDepth = 8;
  int colorType = 0;
  bool hasKey = false;  // tRNS for gray or truecolour: one sample value that means transparent
  std::array<std::uint32_t, 3> key{};
  std::array<Rgba16, 256> palette{};
};

std::uint32_t sampleAt(const std::uint8_t* row, std::size_t index, int depth) {
  if (depth == 16) return std::uint32_t{row[2 * index]} << 8 | row[2 * index + 1];
  if (depth == 8) return row[index];
  const std::size_t bit = index * static_cast<std::size_t>(depth);
  const unsigned shift = 8u - static_cast<unsigned>(depth) - static_cast<unsigned>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
}

// Scales a sample to 16 bits by the PNG rule (ISO/IEC 15948 13.12): v * 65535 / (2^depth - 1),
// which for 8-bit samples is v * 257.
std::uint16_t widen(std::uint32_t v, int depth) {
  return static_cast<std::uint16_t>(v * (65535u / ((1u << depth) - 1)));
}

std::uint16_t premultiply(std::uint32_t c, std::uint32_t a) {
  return static_cast<std::uint16_t>(c * a / 65535u);
}

Rgba16 straightToPremultiplied(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return Rgba16{premultiply(r, a), premultiply(g, a), premultiply(b, a),
                static_cast<std::uint16_t>(a)};
}

Rgba16 pixelAt(const PixelFormat& format, const std::uint8_t* row, std::size_t x) {
  const int depth = format.bitDepth;
  switch (format.colorType) {
    case kGray: {
      const std::uint32_t v = sampleAt(row, x, depth);
      if (format.hasKey && v == format.key[0]) return Rgba16{0, 0, 0, 0};
      const std::uint16_t g = widen(v, depth);
      return Rgba16{g, g, g, 65535};
    }
    case kRgb: {
      const std::uint32_t r = sampleAt(row, 3 * x, depth);
      const std::uint32_t g = sampleAt(row, 3 * x + 1, depth);
      const std::uint32_t b = sampleAt(row, 3 * x + 2, depth);
      if (format.hasKey && r == format.key[0] && g == format.key[1] && b == format.key[2]) {
        return Rgba16{0, 0, 0, 0};
      }
      return Rgba16{widen(r, depth), widen(g, depth), widen(b, depth), 65535};
    }
    case kPalette:
      return format.palette[sampleAt(row, x, depth)];
    case kGrayAlpha: {
      const std::uint16_t g = widen(sampleAt(row, 2 * x, depth), depth);
      const std::uint16_t a = widen(sampleAt(row, 2 * x + 1, depth), depth);
      return straightToPremultiplied(g, g, g, a);
    }
    default:  // kRgbAlpha
      return straightToPremultiplied(widen(sampleAt(row, 4 * x, depth), depth),
                                     widen(sampleAt(row, 4 * x + 1, depth), depth),
                                     widen(sampleAt(row, 4 * x + 2, depth), depth),
                                     widen(sampleAt(row, 4 * x + 3, depth), depth));
  }
}

// pixelAt for each of `columns`, with loops of their own for the 8-bit truecolour formats of
// photographs, whose per-pixel dispatch would cost as much as the pixels.
void convertColumns(const PixelFormat& format, const std::uint8_t* row,
                    std::span<const std::uint32_t> columns, std::span<Rgba16> out) {
  if (format.bitDepth == 8 && !format.hasKey && format.colorType == kRgb) {
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const std::uint8_t* p = row + std::size_t{3} * columns[k];
      out[k] = Rgba16{widen(p[0], 8), widen(p[1], 8), widen(p[2], 8), 65535};
    }
    return;
  }
  if (format.bitDepth == 8 && format.colorType == kRgbAlpha) {
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const std::uint8_t* p = row + std::size_t{4} * columns[k];
      out[k] =
          straightToPremultiplied(widen(p[0], 8), widen(p[1], 8), widen(p[2], 8), widen(p[3], 8));
    }
    return;
  }
  for (std::size_t k = 0; k < columns.size(); ++k) out[k] = pixelAt(format, row, columns[k]);
}

// Adam7 (ISO/IEC 15948 8.2): first column and row of each pass, and the steps between them.
struct Adam7Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr std::array<Adam7Pass, 7> kAdam7 = {{
    {0, 0, 8, 8},
    {4, 0, 8, 8},
    {0, 4, 4, 8},
    {2, 0, 4, 4},
    {0, 2, 2, 4},
    {1, 0, 2, 2},
    {0, 1, 1, 2},
}};

std::uint32_t passExtent(std::uint32_t extent, std::uint32_t start, std::uint32_t step) {
  return extent > start ? (extent - start + step - 1) / step : 0;
}

// The chunks before the first IDAT, read as libpng reads them with the settings the function
// always had: every chunk's CRC checked (a bad one fails the picture, ancillary chunks
// included), IHDR, PLTE and tRNS taken, every other ancillary chunk skipped, an unknown critical
// chunk refused. What libpng only warns about (a misplaced or malformed tRNS, a PLTE in a gray
// picture, a second tRNS) is skipped here as there.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colorType = 0;
  bool interlaced = false;
  bool haveIhdr = false;
  bool havePlte = false;
  bool haveTrns = false;
  int paletteSize = 0;
  std::array<std::uint8_t, 768> palette{};
  int alphaCount = 0;
  std::array<std::uint8_t, 256> alpha{};
  std::array<std::uint32_t, 3> key{};
};

class HeaderReader {
 public:
  explicit HeaderReader(PngChunkReader& chunks) : chunks_(chunks) {}

  // Reads through the first IDAT chunk's header.
  Result<PngHeader> read() {
    if (auto signature = chunks_.readSignature(); !signature) return unexpected(signature);
    for (;;) {
      if (auto next = chunks_.next(); !next) return unexpected(next);
      const std::uint32_t type = chunks_.type();
      Status handled;
      if (type == pngChunkType("IDAT")) {
        if (!header_.haveIhdr) return chunks_.chunkFailure("Missing IHDR before IDAT");
        if (header_.colorType == kPalette && !header_.havePlte) {
          return chunks_.chunkFailure("Missing PLTE before IDAT");
        }
        return header_;
      }
      if (type == pngChunkType("IHDR")) {
        handled = readIhdr();
      } else if (type == pngChunkType("IEND")) {
        handled = chunks_.chunkFailure("out of place");  // before any IDAT
      } else if (type == pngChunkType("PLTE")) {
        handled = readPlte();
      } else if (type == pngChunkType("tRNS")) {
        handled = readTrns();
      } else {
        handled = chunks_.finish();
        if (handled && isCriticalChunk(type)) {
          handled = chunks_.chunkFailure("unhandled critical chunk");
        }
      }
      if (!handled) return unexpected(handled);
    }
  }

 private:
  static std::unexpected<Error> unexpected(Status& failed) {
    return std::unexpected(std::move(failed.error()));
  }

  Status readIhdr() {
    if (header_.haveIhdr) return chunks_.chunkFailure("out of place");
    if (chunks_.length() != 13) return chunks_.chunkFailure("invalid");
    header_.haveIhdr = true;
    std::array<std::uint8_t, 13> ihdr{};
    if (auto read = chunks_.read(ihdr); !read) return read;
    if (auto finished = chunks_.finish(); !finished) return finished;
    header_.width = bigEndian32(ihdr.data());
    header_.height = bigEndian32(ihdr.data() + 4);
    if (header_.width > 0x7FFFFFFFu || header_.height > 0x7FFFFFFFu) {
      return PngChunkReader::failure("PNG unsigned integer out of range");
    }
    const int depth = ihdr[8];
    const int type = ihdr[9];
    const bool depthValid = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    const bool typeValid = type == kGray || type == kRgb || type == kPalette ||
                           type == kGrayAlpha || type == kRgbAlpha;
    // ISO/IEC 15948 11.2.2: the depths each colour type allows; one compression and one filter
    // method; two interlace methods.
    const bool combinationValid =
        !(type == kPalette && depth > 8) &&
        !((type == kRgb || type == kGrayAlpha || type == kRgbAlpha) && depth < 8);
    if (header_.width == 0 || header_.height == 0 || !depthValid || !typeValid ||
        !combinationValid || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] > 1) {
      return PngChunkReader::failure("Invalid IHDR data");
    }
    header_.bitDepth = depth;
    header_.colorType = type;
    header_.interlaced = ihdr[12] == 1;
    return {};
  }

  Status readPlte() {
    if (!header_.haveIhdr) return chunks_.chunkFailure("missing IHDR");
    if (header_.havePlte) return chunks_.chunkFailure("duplicate");
    header_.havePlte = true;
    const std::uint32_t length = chunks_.length();
    if ((header_.colorType & 2) == 0) return chunks_.finish();  // gray: no use for it
    if (length > 768 || length % 3 != 0) {
      if (auto finished = chunks_.finish(); !finished) return finished;
      if (header_.colorType == kPalette) return chunks_.chunkFailure("invalid");
      return {};
    }
    // Entries past what the bit depth can index are skipped.
    const int entries = std::min(static_cast<int>(length / 3),
                                 header_.colorType == kPalette ? 1 << header_.bitDepth : 256);
    const std::span<std::uint8_t> palette(header_.palette.data(), std::size_t{3} * entries);
    if (auto read = chunks_.read(palette); !read) return read;
    if (auto finished = chunks_.finish(); !finished) return finished;
    if (entries == 0) return PngChunkReader::failure("Invalid palette");
    header_.paletteSize = entries;
    return {};
  }

  Status readTrns() {
    if (!header_.haveIhdr) return chunks_.chunkFailure("missing IHDR");
    const std::uint32_t length = chunks_.length();
    std::array<std::uint8_t, 256> bytes{};
    bool valid = !header_.haveTrns;
    if (header_.colorType == kGray) {
      valid = valid && length == 2;
    } else if (header_.colorType == kRgb) {
      valid = valid && length == 6;
    } else if (header_.colorType == kPalette) {
      valid = valid && header_.havePlte && length != 0 &&
              length <= static_cast<std::uint32_t>(header_.paletteSize);
    } else {
      valid = false;  // a picture with an alpha channel
    }
    if (!valid) return chunks_.finish();
    if (auto read = chunks_.read(std::span(bytes.data(), length)); !read) return read;
    if (auto finished = chunks_.finish(); !finished) return finished;
    header_.haveTrns = true;
    if (header_.colorType == kPalette) {
      header_.alphaCount = static_cast<int>(length);
      std::copy_n(bytes.begin(), length, header_.alpha.begin());
    } else {
      for (std::uint32_t i = 0; i < length / 2; ++i) header_.key[i] = bigEndian16(&bytes[2 * i]);
    }
    return {};
  }

  PngChunkReader& chunks_;
  PngHeader header_;
};

PixelFormat pixelFormat(const PngHeader& header) {
  PixelFormat format;
  format.bitDepth = header.bitDepth;
  format.colorType = header.colorType;
  if (format.colorType == kPalette) {
    // Indices past the palette read as opaque black, as libpng's own expansion gives them.
    format.palette.fill(Rgba16{0, 0, 0, 65535});
    for (int i = 0; i < header.paletteSize; ++i) {
      const std::uint32_t a = i < header.alphaCount ? header.alpha[i] * 257u : 65535u;
      const std::uint8_t* rgb = &header.palette[static_cast<std::size_t>(3 * i)];
      format.palette[static_cast<std::size_t>(i)] =
          straightToPremultiplied(rgb[0] * 257u, rgb[1] * 257u, rgb[2] * 257u, a);
    }
  } else if (header.haveTrns) {
    // Decoders mask the unused high bits of the key (ISO/IEC 15948 11.3.2.1).
    const std::uint32_t mask = (1u << format.bitDepth) - 1;
    format.hasKey = true;
    format.key = {header.key[0] & mask, header.key[1] & mask, header.key[2] & mask};
  }
  return format;
}

// What the sink receives follows what libpng's sequential reader gives, row for row.
class PngDecoding {
 public:
  PngDecoding(std::FILE* file, PixelSink& sink) : chunks_(file), sink_(sink) {}

  Status run() {
    Result<PngHeader> header = HeaderReader(chunks_).read();
    if (!header) return std::unexpected(std::move(header.error()));
    width_ = header->width;
    height_ = header->height;
    if (width_ > kMaxDimension || height_ > kMaxDimension) {
      return imageFailure(ErrorKind::BadInput,
                          "png: picture of " + std::to_string(width_) + "x" +
                              std::to_string(height_) + " pixels exceeds the limit of " +
                              std::to_string(kMaxDimension) + " pixels per side");
    }
    const bool interlaced = header->interlaced;
    format_ = pixelFormat(*header);
    bitsPerPixel_ = static_cast<std::size_t>(format_.bitDepth * channelsOf(format_.colorType));
    ImageHeader picture{width_, height_, interlaced};
    picture.opaqueRgb8 =
        !interlaced && format_.bitDepth == 8 && !format_.hasKey && format_.colorType == kRgb;
    if (auto started = sink_.start(picture); !started) return started;
    if (!sink_.wantsPixels()) return {};
    if (picture.opaqueRgb8) rgbRows_ = sink_.rgbRows();
    const DecodingSlot slot;
    columns_ = sink_.columns();
    pixels_.resize(columns_.size());
    const std::size_t rowBytes = rowBytesOf(width_);
    row_.resize(rowBytes + 1);
    prior_.resize(rowBytes + 1);

    PngImageData data(chunks_);
    Status rows = interlaced ? readAdam7(data) : readSequential(data);
    if (!rows) return rows;
    if (auto finished = data.finish(); !finished) return finished;
    return readEnd();
  }

 private:
  std::size_t rowBytesOf(std::uint32_t width) const {
    return (std::size_t{width} * bitsPerPixel_ + 7) / 8;
  }

  // The next stored row of a pass `rowBytes` wide into row_, unfiltered against prior_, which
  // it then becomes.
  Status readRow(PngImageData& data, std::size_t rowBytes) {
    const std::span<std::uint8_t> stored(row_.data(), rowBytes + 1);
    if (auto filled = data.fill(stored); !filled) return filled;
    const std::uint8_t filter = stored[0];
    if (filter > 4) return PngChunkReader::failure("bad adaptive filter value");
    unfilterPngRow(static_cast<PngFilter>(filter), stored.subspan(1), prior_.data() + 1,
                   std::max<std::size_t>(1, bitsPerPixel_ / 8));
    row_.swap(prior_);
    return {};
  }

  // The row readRow gave last.
  const std::uint8_t* lastRow() const { return prior_.data() + 1; }

  Status readSequential(PngImageData& data) {
    const std::size_t rowBytes = rowBytesOf(width_);
    for (std::uint32_t y = 0; y < height_; ++y) {
      if (sink_.cancelled()) return decodingCancelled();
      if (auto read = readRow(data, rowBytes); !read) return read;
      if (rgbRows_ != nullptr) rgbRows_->putRgbRow(y, std::span(lastRow(), rowBytes));
      if (!sink_.wantsRow(y)) continue;
      convertColumns(format_, lastRow(), columns_, pixels_);
      sink_.putRow(y, pixels_);
    }
    return {};
  }

  // Each pass holds a sparse subset of the pixels; the wanted ones are gathered over the passes
  // and the rows handed over once the last pass is in.
  Status readAdam7(PngImageData& data) {
    std::vector<std::uint32_t> wantedRows;
    std::vector<std::int32_t> slotOfRow(height_, -1);
    for (std::uint32_t y = 0; y < height_; ++y) {
      if (!sink_.wantsRow(y)) continue;
      slotOfRow[y] = static_cast<std::int32_t>(wantedRows.size());
      wantedRows.push_back(y);
    }
    const std::size_t width = columns_.size();
    if (width != 0 &&
        wantedRows.size() > std::numeric_limits<std::size_t>::max() / sizeof(Rgba16) / width) {
      return imageFailure(ErrorKind::BadInput, "png: interlaced picture too large to sample");
    }
    std::vector<Rgba16> gathered(wantedRows.size() * width);
    for (const Adam7Pass& pass : kAdam7) {
      const std::uint32_t passWidth = passExtent(width_, pass.x0, pass.dx);
      const std::uint32_t passHeight = passExtent(height_, pass.y0, pass.dy);
      if (passWidth == 0 || passHeight == 0) continue;  // empty passes are not stored
      const std::size_t rowBytes = rowBytesOf(passWidth);
      std::fill_n(prior_.begin(), rowBytes + 1, std::uint8_t{0});
      for (std::uint32_t i = 0; i < passHeight; ++i) {
        if (sink_.cancelled()) return decodingCancelled();
        if (auto read = readRow(data, rowBytes); !read) return read;
        const std::int32_t slot = slotOfRow[pass.y0 + i * pass.dy];
        if (slot < 0) continue;
        Rgba16* out = gathered.data() + static_cast<std::size_t>(slot) * width;
        for (std::size_t k = 0; k < width; ++k) {
          const std::uint32_t x = columns_[k];
          if (x % pass.dx != pass.x0) continue;
          out[k] = pixelAt(format_, lastRow(), (x - pass.x0) / pass.dx);
        }
      }
    }
    for (std::size_t slot = 0; slot < wantedRows.size(); ++slot) {
      sink_.putRow(wantedRows[slot],
                   std::span<const Rgba16>(gathered.data() + slot * width, width));
    }
    return {};
  }

  // The chunks after the image data through IEND: each one's CRC checked, none of them used
  // (libpng reads them so when given no info struct to fill).
  Status readEnd() {
    for (;;) {
      if (auto next = chunks_.next(); !next) return next;
      if (chunks_.type() == pngChunkType("IHDR")) return chunks_.chunkFailure("out of place");
      if (auto finished = chunks_.finish(); !finished) return finished;
      if (chunks_.type() == pngChunkType("IEND")) return {};
    }
  }

  PngChunkReader chunks_;
  PixelSink& sink_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::size_t bitsPerPixel_ = 0;
  PixelFormat format_;
  RgbRowSink* rgbRows_ = nullptr;
  std::span<const std::uint32_t> columns_;
  std::vector<Rgba16> pixels_;
  std::vector<std::uint8_t> row_;    // filter byte and row being read
  std::vector<std::uint8_t> prior_;  // filter byte and the row read before it
};

}  // namespace

Status decodePng(std::FILE* file, PixelSink& sink) { return PngDecoding(file, sink).run(); }

}  // namespace imaging
