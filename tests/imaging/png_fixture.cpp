/*
 * Makes PNG files from raw samples with libpng, reads stored files back, and records what a
 * decoder delivers. Encoding packs the samples into rows at the fixture's bit depth and collects
 * libpng's output in memory; reading lists the chunk types by hand before libpng delivers the
 * rows. Both directions share the error callback, whose exception passes through a catch block
 * that frees libpng's structures and rethrows. RecordingSink relies on start coming first, because
 * its row and column answers depend on the header.
 */
#include "png_fixture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>

#include "base/output_file.h"

namespace imaging::testing {

// The default covers gray and palette pictures, where a pixel is one value: a gray level or an
// index.
int channelsOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

namespace {

// libpng requires that its error callback does not return, and the exception meets that.
[[noreturn]] void onError(png_structp, png_const_charp message) {
  throw std::runtime_error(message);
}
// Replaces libpng's default handler, which would print warnings to stderr.
void onWarning(png_structp, png_const_charp) {}

// The io pointer is the vector that encodeWithLibpng passed to png_set_write_fn.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Nothing is buffered, but a function must be given: with null libpng would use its default flush,
// which takes the io pointer for a FILE.
void flushNothing(png_structp) {}

// The samples must hold width * channels values for every row, each within the bit depth; a larger
// value would spill into its neighbour's bits.
std::vector<std::uint8_t> packRow(const PngFixture& fixture, std::uint32_t y) {
  const std::size_t values = std::size_t{fixture.width} * channelsOf(fixture.colorType);
  const std::uint16_t* in = fixture.samples.data() + y * values;
  // Rounded up to whole bytes: three 4-bit values are 12 bits and take 2 bytes. The zero fill
  // matters because smaller depths are combined with OR.
  std::vector<std::uint8_t> row((values * fixture.bitDepth + 7) / 8, 0);
  for (std::size_t i = 0; i < values; ++i) {
    if (fixture.bitDepth == 16) {
      // PNG stores 16-bit samples with the high byte first.
      row[2 * i] = static_cast<std::uint8_t>(in[i] >> 8);
      row[2 * i + 1] = static_cast<std::uint8_t>(in[i]);
    } else {
      const std::size_t bit = i * fixture.bitDepth;
      // The first value goes into the highest bits. At depth 2 the second value starts at bit 2
      // and is shifted by 8 - 2 - 2 = 4, so a 3 becomes 0x30. At depth 8 the shift is zero.
      row[bit / 8] |= static_cast<std::uint8_t>(in[i] << (8 - fixture.bitDepth - bit % 8));
    }
  }
  return row;
}

}  // namespace

// The error callback throws through libpng: x86-64 C code carries unwind tables, and only
// fixture frames own resources.
std::vector<std::uint8_t> encodeWithLibpng(const PngFixture& fixture) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  png_infop info = png_create_info_struct(png);
  try {
    png_set_write_fn(png, &out, appendBytes, flushNothing);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bitDepth, fixture.colorType,
                 fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Takes whole RGB triples; one or two bytes left at the end are ignored.
    for (std::size_t i = 0; i + 2 < fixture.palette.size(); i += 3) {
      palette.push_back(
          png_color{fixture.palette[i], fixture.palette[i + 1], fixture.palette[i + 2]});
    }
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // A chunk of palette alphas may be shorter than the palette, the remaining entries being
    // opaque. It takes precedence over a transparent key.
    if (!fixture.paletteAlpha.empty()) {
      png_set_tRNS(png, info, fixture.paletteAlpha.data(),
                   static_cast<int>(fixture.paletteAlpha.size()), nullptr);
    } else if (!fixture.transparentKey.empty()) {
      png_color_16 key{};
      // One value is a gray key. With three, the RGB fields below are the ones a truecolour
      // picture uses.
      key.gray = fixture.transparentKey[0];
      if (fixture.transparentKey.size() == 3) {
        key.red = fixture.transparentKey[0];
        key.green = fixture.transparentKey[1];
        key.blue = fixture.transparentKey[2];
      }
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_text text{};
    char key[] = "Comment";
    char value[] = "fixture";
    // Set before png_write_info, which is what places the chunk ahead of the image data.
    if (fixture.textChunk) {
      text.compression = PNG_TEXT_COMPRESSION_NONE;
      text.key = key;
      text.text = value;
      png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    // png_write_image needs all rows at once, as an interlaced picture goes over them once per
    // Adam7 pass. The pointers refer to these buffers, so they must live until it returns.
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<png_bytep> pointers;
    for (std::uint32_t y = 0; y < fixture.height; ++y) rows.push_back(packRow(fixture, y));
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
  } catch (...) {
    png_destroy_write_struct(&png, &info);
    throw;
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns void because ASSERT needs it. A failure is fatal to the test but returns only from here,
// so the caller's next statement still runs.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  auto out = OutputFile::create(path, FileErrors{"FileError"});
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(out->write(std::as_bytes(std::span(bytes))));
  ASSERT_TRUE(out->close());
}

StoredPng readStoredPng(const std::filesystem::path& path) {
  StoredPng stored;
  const std::vector<std::uint8_t> bytes = readBytes(path);
  // Starts behind the 8-byte signature and needs 8 bytes for length and type. CRCs are not checked
  // in this walk.
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    const std::uint32_t length =
        std::uint32_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    stored.chunks.emplace_back(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    at += 12 + std::size_t{length};
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path.string());
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  png_infop info = png_create_info_struct(png);
  try {
    png_init_io(png, file);
    png_read_info(png, info);
    stored.width = png_get_image_width(png, info);
    stored.height = png_get_image_height(png, info);
    stored.colorType = png_get_color_type(png, info);
    stored.bitDepth = png_get_bit_depth(png, info);
    // With no transforms set, this is the packed size as stored: five 1-bit pixels take one byte.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    stored.rows.resize(rowBytes * stored.height);
    for (std::uint32_t y = 0; y < stored.height; ++y) {
      png_read_row(png, stored.rows.data() + y * rowBytes, nullptr);
    }
    // Reads on through IEND, so an error after the last row is reported as well.
    png_read_end(png, nullptr);
  } catch (...) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    throw;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return stored;
}

PngFixture rgbaPicture(std::uint32_t width, std::uint32_t height,
                       const std::vector<std::uint8_t>& rgba) {
  PngFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  // The values are widened, not scaled: 255 stays 255, matching the fixture's default depth of 8.
  fixture.samples.assign(rgba.begin(), rgba.end());
  return fixture;
}

Status RecordingSink::start(ImageHeader h) {
  header = h;
  // Replaces any columns given to the constructor with 0 to width - 1; they are kept only when
  // allColumns is false.
  if (allColumns_) {
    columns_.resize(h.width);
    std::iota(columns_.begin(), columns_.end(), std::uint32_t{0});
  }
  return {};
}

bool RecordingSink::wantsRow(std::uint32_t y) const {
  // Uses the header from start; before that call its height is not the picture's.
  if (wantedRows.empty()) return y < header.height;
  return std::find(wantedRows.begin(), wantedRows.end(), y) != wantedRows.end();
}

void RecordingSink::putRow(std::uint32_t y, std::span<const Rgba16> pixels) {
  // Copies the pixels, so the record outlives the decoder's row buffer, and keeps rows in order of
  // arrival, repeats included.
  rows.emplace_back(y, std::vector<Rgba16>(pixels.begin(), pixels.end()));
}

}  // namespace imaging::testing
