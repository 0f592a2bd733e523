/*
 * Turns a PNG file into unfiltered rows. The calls go in order: readHeader, then startPass and one
 * nextRow per row for each pass, then finish. They share one chunk reader, whose position is the
 * state handed on: the header reading stops inside the first IDAT chunk, the inflater carries on
 * from there, and finish continues after the chunk the stream ends in. Rows are inflated in bulk
 * into a window and unfiltered in place, each against the row before it.
 */
#include "imaging/png_row_reader.h"

#include <algorithm>

#include "imaging/png_image_data.h"
#include "imaging/png_unfilter.h"

namespace imaging {
namespace {

// Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would overflow a
// signed int.
std::uint32_t bigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t bigEndian16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }

// Samples per pixel; the default covers gray and palette, where a pixel is one sample or one
// index.
int channelsOf(int colorType) {
  switch (colorType) {
    case kPngRgb:
      return 3;
    case kPngGrayAlpha:
      return 2;
    case kPngRgbAlpha:
      return 4;
    default:
      return 1;
  }
}

// Gathers the chunks before the image data into one PngHeader. Each chunk must be finished before
// next() is called, so every handler that succeeds has finished its own.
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
        if (header_.colorType == kPngPalette && !header_.havePlte) {
          return chunks_.chunkFailure("Missing PLTE before IDAT");
        }
        // The IDAT chunk is left open, its data unread, for PngImageData to start on.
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
        // Finished first, so a fault in the chunk itself is reported ahead of its unknown type.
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
    // The chunk is finished before its fields are judged, so a damaged IHDR fails as damaged
    // rather than as holding bad values.
    if (auto finished = chunks_.finish(); !finished) return finished;
    header_.width = bigEndian32(ihdr.data());
    header_.height = bigEndian32(ihdr.data() + 4);
    // PNG limits its four-byte integers to 2^31 - 1; zero is refused further down.
    if (header_.width > 0x7FFFFFFFu || header_.height > 0x7FFFFFFFu) {
      return PngChunkReader::failure("PNG unsigned integer out of range");
    }
    const int depth = ihdr[8];
    const int type = ihdr[9];
    const bool depthValid = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    const bool typeValid = type == kPngGray || type == kPngRgb || type == kPngPalette ||
                           type == kPngGrayAlpha || type == kPngRgbAlpha;
    // ISO/IEC 15948 11.2.2: the depths each colour type allows; one compression and one filter
    // method; two interlace methods.
    const bool combinationValid =
        !(type == kPngPalette && depth > 8) &&
        !((type == kPngRgb || type == kPngGrayAlpha || type == kPngRgbAlpha) && depth < 8);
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
    // Bit 2 is set in the types that have colour (2, 3 and 6) and clear in 0 and 4.
    if ((header_.colorType & 2) == 0) return chunks_.finish();  // gray: no use for it
    // 768 is 256 entries of three bytes. A bad length fails only a palette picture; in truecolour
    // the chunk is passed over.
    if (length > 768 || length % 3 != 0) {
      if (auto finished = chunks_.finish(); !finished) return finished;
      if (header_.colorType == kPngPalette) return chunks_.chunkFailure("invalid");
      return {};
    }
    // Entries past what the bit depth can index are skipped.
    const int entries = std::min(static_cast<int>(length / 3),
                                 header_.colorType == kPngPalette ? 1 << header_.bitDepth : 256);
    // With depth 4 and 20 entries in the file, 16 are kept: 48 bytes are read and the other 12 are
    // left to finish().
    const std::span<std::uint8_t> palette(header_.palette.data(), std::size_t{3} * entries);
    if (auto read = chunks_.read(palette); !read) return read;
    if (auto finished = chunks_.finish(); !finished) return finished;
    // A chunk of length 0 passes the length check above, so it is caught here, for truecolour too.
    if (entries == 0) return PngChunkReader::failure("Invalid palette");
    header_.paletteSize = entries;
    return {};
  }

  // A tRNS that doesn't fit the picture is skipped, not refused, and leaves haveTrns unset, so a
  // later valid one still counts. After a valid one, further ones are ignored.
  Status readTrns() {
    if (!header_.haveIhdr) return chunks_.chunkFailure("missing IHDR");
    const std::uint32_t length = chunks_.length();
    std::array<std::uint8_t, 256> bytes{};
    bool valid = !header_.haveTrns;
    if (header_.colorType == kPngGray) {
      valid = valid && length == 2;
    } else if (header_.colorType == kPngRgb) {
      valid = valid && length == 6;
    } else if (header_.colorType == kPngPalette) {
      // PLTE must come first, since paletteSize bounds the length; as that is at most 256, the
      // read below fits `bytes`.
      valid = valid && header_.havePlte && length != 0 &&
              length <= static_cast<std::uint32_t>(header_.paletteSize);
    } else {
      valid = false;  // a picture with an alpha channel
    }
    if (!valid) return chunks_.finish();
    if (auto read = chunks_.read(std::span(bytes.data(), length)); !read) return read;
    if (auto finished = chunks_.finish(); !finished) return finished;
    header_.haveTrns = true;
    if (header_.colorType == kPngPalette) {
      header_.alphaCount = static_cast<int>(length);
      std::copy_n(bytes.begin(), length, header_.alpha.begin());
    } else {
      // Key samples take two bytes each at any bit depth: one for gray, three for truecolour.
      for (std::uint32_t i = 0; i < length / 2; ++i) header_.key[i] = bigEndian16(&bytes[2 * i]);
    }
    return {};
  }

  PngChunkReader& chunks_;
  PngHeader header_;
};

}  // namespace

PngRowReader::PngRowReader(std::FILE* file) : chunks_(file) {}

PngRowReader::~PngRowReader() = default;

Result<PngHeader> PngRowReader::readHeader() {
  Result<PngHeader> header = HeaderReader(chunks_).read();
  if (!header) return header;
  header_ = *header;
  // From 1, for 1-bit gray or palette, to 64, for 16-bit RGBA.
  bitsPerPixel_ = static_cast<std::size_t>(header_.bitDepth * channelsOf(header_.colorType));
  data_ = std::make_unique<PngImageData>(chunks_);
  return header;
}

// Bytes of a row without its filter byte, rounded up to whole bytes: 10 pixels of 1 bit take (10 +
// 7) / 8 = 2.
std::size_t PngRowReader::rowBytes(std::uint32_t width) const {
  return (std::size_t{width} * bitsPerPixel_ + 7) / 8;
}

// Needs readHeader first, for bitsPerPixel_. The window is emptied, so the rows of the pass before
// must all have been taken.
void PngRowReader::startPass(std::uint32_t width, std::uint32_t rows) {
  // 256 KiB, or one row where rows are longer.
  constexpr std::size_t kWindow = 256 * 1024;
  stride_ = rowBytes(width) + 1;
  // Caps what nextRow asks of the inflater, so no byte of the next pass, whose stride may differ,
  // lands in this window. 100 rows of 100 RGB pixels at 8 bits make 301 * 100 = 30100.
  passLeft_ = std::uint64_t{stride_} * rows;
  window_.resize(std::max(kWindow, stride_));
  begin_ = end_ = 0;
  saved_.assign(stride_, 0);  // the row above a pass's first is zeros (ISO/IEC 15948 9.2)
  prior_ = saved_.data() + 1;
}

// Call at most `rows` times per startPass. The span points into the window, which a later call may
// refill, so use it before calling again.
Result<std::span<const std::uint8_t>> PngRowReader::nextRow() {
  // A fault is held back until the whole rows inflated before it have been handed out.
  if (end_ - begin_ < stride_ && !fault_) return std::unexpected(fault_.error());
  if (end_ - begin_ < stride_) {
    // The rest of the window to its start, the row before kept apart, and the window filled
    // with as much of the pass as it holds.
    if (prior_ != saved_.data() + 1) {
      // The move below would overwrite the prior row, which the next row's filter still needs. On
      // a pass's first call prior_ is already in saved_.
      std::copy_n(prior_ - 1, stride_, saved_.begin());
      prior_ = saved_.data() + 1;
    }
    // Copying forward works for overlapping ranges only if the destination starts before the
    // source, hence the test. With a stride of 301 the window holds 870 rows, and the 274 bytes
    // left over move to the front.
    if (begin_ > 0) {
      std::copy(window_.begin() + static_cast<std::ptrdiff_t>(begin_),
                window_.begin() + static_cast<std::ptrdiff_t>(end_), window_.begin());
      end_ -= begin_;
      begin_ = 0;
    }
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(window_.size() - end_, passLeft_));
    std::size_t filled = 0;
    // A failing fill may still have written bytes, so `filled` is counted whatever the status.
    fault_ = data_->fill(std::span(window_).subspan(end_, wanted), filled);
    end_ += filled;
    passLeft_ -= filled;
    if (end_ - begin_ < stride_ && !fault_) return std::unexpected(fault_.error());
  }
  const std::span<std::uint8_t> row = std::span(window_).subspan(begin_, stride_);
  begin_ += stride_;
  const std::uint8_t filter = row[0];
  if (filter > 4) return PngChunkReader::failure("bad adaptive filter value");
  // The filters work on whole bytes: pixels under 8 bits use a distance of 1, 16-bit RGB uses 6.
  unfilterPngRow(static_cast<PngFilter>(filter), row.subspan(1), prior_,
                 std::max<std::size_t>(1, bitsPerPixel_ / 8));
  // Set only once the row is unfiltered, since the next row is predicted from unfiltered bytes.
  prior_ = row.data() + 1;
  return std::span<const std::uint8_t>(prior_, stride_ - 1);
}

Status PngRowReader::finish() {
  if (!fault_) return fault_;  // met while the last rows were inflated
  if (auto finished = data_->finish(); !finished) return finished;
  for (;;) {
    if (auto next = chunks_.next(); !next) return next;
    // After the image data a chunk's type matters only here and for IEND; others are just
    // finished, even critical ones.
    if (chunks_.type() == pngChunkType("IHDR")) return chunks_.chunkFailure("out of place");
    if (auto finished = chunks_.finish(); !finished) return finished;
    // Tested after finish(), so a fault in IEND itself still fails the picture.
    if (chunks_.type() == pngChunkType("IEND")) return {};
  }
}

}  // namespace imaging
