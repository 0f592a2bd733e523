/*
 * Runs decodePng on PNG bytes held in memory and examines what reaches a RecordingSink. The bytes
 * come from a fixture encoded with libpng or from chunks put together by hand, where one field can
 * be wrong while the CRCs still match. Good files are compared pixel by pixel with libpngPixels, a
 * separate decoding of the same bytes into premultiplied 16-bit RGBA. Bad files must fail with an
 * exact message, and some also go through testing::decodePngWithLibpng to pin where the two
 * decoders agree or part. Random fixtures are seeded from their format, so a failure repeats.
 */
#include "imaging/png_decoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

#include "libpng_decoder.h"
#include "png_fixture.h"

namespace imaging {
namespace {

using testing::PngFixture;
using testing::RecordingSink;

struct MemoryFile {
  explicit MemoryFile(std::vector<std::uint8_t> data) : bytes(std::move(data)) {
    // The stream reads this buffer in place, so it is opened on the member: the parameter has been
    // moved from and ends with the constructor.
    file = fmemopen(bytes.data(), bytes.size(), "rb");
  }
  // The destructor's body runs before the members go, so the stream is closed while its buffer
  // still exists.
  ~MemoryFile() { std::fclose(file); }
  std::vector<std::uint8_t> bytes;
  std::FILE* file;
};

// The stream closes on return, so a sink may not count on reading from the file after this call.
Status decodeBytes(const std::vector<std::uint8_t>& bytes, PixelSink& sink) {
  MemoryFile memory(bytes);
  return decodePng(memory.file, sink);
}

// Borrows the file's bytes, which must outlive the read; `at` is the next unread offset and stays
// at or below the size.
struct MemoryReader {
  const std::vector<std::uint8_t>& bytes;
  std::size_t at = 0;
};

void readMemory(png_structp png, png_bytep data, std::size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // Comparing with what is left, rather than adding to `at`, cannot overflow. png_error does not
  // return, so the copy below runs only for a length that fits.
  if (length > reader->bytes.size() - reader->at) png_error(png, "read past the end");
  std::memcpy(data, reader->bytes.data() + reader->at, length);
  reader->at += length;
}

// libpng requires that an error handler not return. This one leaves by exception, which the Owner
// in libpngPixels turns into a clean-up of the read structs.
[[noreturn]] void throwPngError(png_structp, png_const_charp message) {
  throw std::runtime_error(message);
}
void ignorePngWarning(png_structp, png_const_charp) {}

// libpng's own decoding of `file`, row after row of width pixels, through its transforms: the
// palette and the transparency key expanded to alpha, gray to RGB, every depth to 16 bits;
// straight alpha then premultiplied (rounded down) as the decoder's output is.
std::vector<Rgba16> libpngPixels(const std::vector<std::uint8_t>& file) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, throwPngError, ignorePngWarning);
  png_infop info = png_create_info_struct(png);
  // Destroys the read structs on a normal return and when throwPngError unwinds. It holds
  // references because png_destroy_read_struct takes the addresses of the pointers and sets them
  // to null.
  struct Owner {
    png_structp& png;
    png_infop& info;
    ~Owner() { png_destroy_read_struct(&png, &info, nullptr); }
  } owner{png, info};
  MemoryReader reader{file};
  png_set_read_fn(png, &reader, readMemory);
  png_read_info(png, info);
  // The transforms have to be requested between png_read_info and png_read_update_info; the latter
  // then recomputes the row size that is read below.
  png_set_expand(png);
  png_set_expand_16(png);
  png_set_gray_to_rgb(png);
  // Adds an opaque alpha only where expansion has left none; the filler is 0xFFFF because samples
  // are 16 bits by then.
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  // png_read_image runs the Adam7 passes itself, but needs interlace handling to be asked for
  // before the update.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::uint32_t width = png_get_image_width(png, info);
  const std::uint32_t height = png_get_image_height(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  // Four channels of two bytes make 8 bytes a pixel, so 13 pixels take 104. The indexing of
  // `image` below relies on this layout.
  if (rowBytes != std::size_t{width} * 8) throw std::runtime_error("not 16-bit RGBA");
  std::vector<std::uint8_t> image(rowBytes * height);
  std::vector<png_bytep> rows(height);
  // The rows lie back to back in one buffer, so pixel i of the whole picture starts at byte 8 * i.
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = image.data() + y * rowBytes;
  png_read_image(png, rows.data());
  // Reads the chunks after the image data too, so an error there also throws.
  png_read_end(png, nullptr);

  std::vector<Rgba16> pixels(std::size_t{width} * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint8_t* p = &image[8 * i];
    // PNG stores 16-bit samples high byte first: bytes 0x12, 0x34 give 0x1234.
    auto sample = [&](int c) { return std::uint32_t{p[2 * c]} << 8 | p[2 * c + 1]; };
    const std::uint32_t a = sample(3);
    // The largest product, 65535 * 65535 = 4294836225, still fits 32 bits. Division rounds down:
    // 255 at alpha 32768 gives 127.
    auto pre = [&](int c) { return static_cast<std::uint16_t>(sample(c) * a / 65535); };
    pixels[i] = Rgba16{pre(0), pre(1), pre(2), static_cast<std::uint16_t>(a)};
  }
  return pixels;
}

PngFixture randomFixture(int colorType, int bitDepth, bool interlaced, std::uint32_t width,
                         std::uint32_t height) {
  PngFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.colorType = colorType;
  fixture.bitDepth = bitDepth;
  fixture.interlaced = interlaced;
  // The seed leaves interlacing out, so for one size the plain and interlaced fixtures of a format
  // hold the same samples.
  std::mt19937 random(static_cast<unsigned>(colorType * 100 + bitDepth));
  // Masking with `max` keeps every sample within the bit depth, and for a palette within its
  // entries: depth 2 gives max 3 and 4 entries.
  const std::uint32_t max = (1u << bitDepth) - 1;
  const std::size_t values = std::size_t{width} * height * testing::channelsOf(colorType);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    const std::uint32_t entries = max + 1;
    for (std::uint32_t i = 0; i < 3 * entries; ++i) fixture.palette.push_back(random() & 0xFF);
    // Fewer alphas than colours for the larger palettes: 256 entries get 129, so the tRNS chunk's
    // rule that later entries are opaque is exercised. With 2 entries both get one.
    for (std::uint32_t i = 0; i < entries / 2 + 1; ++i)
      fixture.paletteAlpha.push_back(random() & 0xFF);
  }
  for (std::size_t i = 0; i < values; ++i)
    fixture.samples.push_back(static_cast<std::uint16_t>(random() & max));
  // Extremes of every channel, where widening and premultiplying go wrong first.
  fixture.samples[0] = static_cast<std::uint16_t>(max);
  // In the formats with alpha the last sample is the last pixel's alpha, which makes that pixel
  // fully transparent.
  fixture.samples[values - 1] = 0;
  return fixture;
}

// The decoded pixels against libpng's decoding of the same file.
void expectDecodedAsLibpng(const std::vector<std::uint8_t>& file, std::uint32_t width,
                           const RecordingSink& sink, const std::vector<std::uint32_t>& columns) {
  const std::vector<Rgba16> libpng = libpngPixels(file);
  // Only the rows the sink recorded are compared, so an empty sink would pass: callers check the
  // number of rows first.
  for (const auto& [y, pixels] : sink.rows) {
    ASSERT_EQ(pixels.size(), columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
      // The k-th delivered pixel belongs to source column columns[k], which may repeat or run
      // backwards. `at` throws if the sink recorded a row beyond the picture.
      const Rgba16 want = libpng.at(std::size_t{y} * width + columns[k]);
      const Rgba16 got = pixels[k];
      ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a)
          << "pixel (" << columns[k] << ", " << y << ") is " << got.r << "," << got.g << ","
          << got.b << "," << got.a << ", want " << want.r << "," << want.g << "," << want.b << ","
          << want.a;
    }
  }
}

struct FormatCase {
  int colorType;
  int bitDepth;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FormatCase's namespace;
// failures then print the format rather than raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << "colour type " << c.colorType << ", bit depth " << c.bitDepth;
}

// GoogleTest accepts only letters, digits and underscores here and needs each name to be unique,
// as in type3_depth1_interlaced.
std::string formatName(const ::testing::TestParamInfo<std::tuple<FormatCase, bool>>& info) {
  const auto [format, interlaced] = info.param;
  return "type" + std::to_string(format.colorType) + "_depth" + std::to_string(format.bitDepth) +
         (interlaced ? "_interlaced" : "_plain");
}

class EveryFormat : public ::testing::TestWithParam<std::tuple<FormatCase, bool>> {};

TEST_P(EveryFormat, DecodesEveryPixelAsPremultiplied16Bit) {
  const auto [format, interlaced] = GetParam();
  // 13 and 11 are not multiples of 8: at 1 bit a pixel the row ends inside its second byte, and
  // the Adam7 passes end in partial 8x8 blocks.
  const PngFixture fixture = randomFixture(format.colorType, format.bitDepth, interlaced, 13, 11);
  const std::vector<std::uint8_t> file = testing::encodeWithLibpng(fixture);
  RecordingSink sink;
  ASSERT_TRUE(decodeBytes(file, sink));
  ASSERT_EQ(sink.rows.size(), 11u);
  std::vector<std::uint32_t> all(13);
  for (std::uint32_t x = 0; x < 13; ++x) all[x] = x;
  expectDecodedAsLibpng(file, 13, sink, all);
}

TEST_P(EveryFormat, DeliversOnlyWantedRowsAndColumnsInOrder) {
  const auto [format, interlaced] = GetParam();
  const PngFixture fixture = randomFixture(format.colorType, format.bitDepth, interlaced, 13, 11);
  // Out of order and with column 5 twice, so a decoder that sorted the columns or dropped repeats
  // would fail.
  const std::vector<std::uint32_t> columns = {12, 0, 5, 5, 7, 1};
  const std::vector<std::uint8_t> file = testing::encodeWithLibpng(fixture);
  RecordingSink sink(columns, false);
  // The first row, two neighbours and the last row. When interlaced, row 3 comes wholly from the
  // seventh pass, while the others gather pixels from several.
  sink.wantedRows = {0, 3, 4, 10};
  ASSERT_TRUE(decodeBytes(file, sink));
  ASSERT_EQ(sink.rows.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sink.rows[i].first, sink.wantedRows[i]);
  expectDecodedAsLibpng(file, 13, sink, columns);
}

// The 15 pairs are all the combinations of colour type and bit depth that PNG allows; each runs
// plain and interlaced.
INSTANTIATE_TEST_SUITE_P(
    Png, EveryFormat,
    ::testing::Combine(::testing::Values(FormatCase{0, 1}, FormatCase{0, 2}, FormatCase{0, 4},
                                         FormatCase{0, 8}, FormatCase{0, 16}, FormatCase{2, 8},
                                         FormatCase{2, 16}, FormatCase{3, 1}, FormatCase{3, 2},
                                         FormatCase{3, 4}, FormatCase{3, 8}, FormatCase{4, 8},
                                         FormatCase{4, 16}, FormatCase{6, 8}, FormatCase{6, 16}),
                       ::testing::Bool()),
    formatName);

TEST(PngTransparencyKey, GrayAndTruecolourKeysMakeThosePixelsTransparent) {
  for (const auto& [colorType, depth, key] :
       {std::tuple{0, 4, std::vector<std::uint16_t>{5}},
        std::tuple{0, 16, std::vector<std::uint16_t>{40000}},
        std::tuple{2, 8, std::vector<std::uint16_t>{10, 20, 30}},
        std::tuple{2, 16, std::vector<std::uint16_t>{1000, 2000, 3000}}}) {
    PngFixture fixture = randomFixture(colorType, depth, false, 4, 1);
    fixture.transparentKey = key;
    const int channels = testing::channelsOf(colorType);
    for (int c = 0; c < channels; ++c)
      fixture.samples[channels + c] = key[c];  // pixel 1 is the key
    // Pixel 2 matches the key in its first channel only.
    if (channels == 3)
      fixture.samples[2 * channels] = key[0], fixture.samples[2 * channels + 1] = 0;
    const std::vector<std::uint8_t> file = testing::encodeWithLibpng(fixture);
    RecordingSink sink;
    ASSERT_TRUE(decodeBytes(file, sink));
    const auto& row = sink.rows.at(0).second;
    // The key colour must come out as zero in the colour channels as well, since the output is
    // premultiplied.
    EXPECT_EQ(row[1].a, 0) << colorType << "/" << depth;
    EXPECT_EQ(row[1].r, 0);
    if (channels == 3) {
      // Pixel 2 has the key's red but green 0 instead of 20 or 2000; a key counts only when all
      // three channels match.
      EXPECT_EQ(row[2].a, 65535);
    }
    expectDecodedAsLibpng(file, 4, sink, {0, 1, 2, 3});
  }
}

TEST(PngDecoder, SixteenBitSamplesKeepTheirLowByteUntilPremultiplied) {
  // Straight 0x00FF at alpha 0xFFFF must stay 0x00FF, not widen from a truncated 8-bit value.
  PngFixture fixture;
  fixture.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  fixture.bitDepth = 16;
  fixture.samples = {0x00FF, 0x8000, 0xFFFF, 0x8000};
  RecordingSink sink;
  ASSERT_TRUE(decodeBytes(testing::encodeWithLibpng(fixture), sink));
  const Rgba16 p = sink.rows.at(0).second.at(0);
  // At this alpha red is 255 * 32768 / 65535 = 127 and green 32768 * 32768 / 65535 = 16384.
  // Dropping the low byte first would turn red into 0.
  EXPECT_EQ(p.r, 0x00FF * 0x8000 / 65535);
  EXPECT_EQ(p.g, 0x8000 * 0x8000 / 65535);
  EXPECT_EQ(p.b, 0x8000);
  EXPECT_EQ(p.a, 0x8000);
}

// The text chunk is optional because only the ancillary CRC case needs a tEXt chunk to damage.
std::vector<std::uint8_t> smallPng(bool withText = false) {
  PngFixture fixture = randomFixture(PNG_COLOR_TYPE_RGB, 8, false, 8, 8);
  fixture.textChunk = withText;
  return testing::encodeWithLibpng(fixture);
}

// Offset of the first chunk of `type`.
std::size_t chunkAt(const std::vector<std::uint8_t>& png, const char* type) {
  // Starts after the 8-byte signature. A chunk is a length, a type, the data and a CRC, so the
  // next one is 12 + length on: IHDR at 8 with 13 bytes leads to 33.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    // The offset returned is that of the length field; callers add 8 to reach the data.
    if (std::equal(type, type + 4, png.begin() + static_cast<std::ptrdiff_t>(at + 4))) return at;
    at += 12 + (std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                std::size_t{png[at + 2]} << 8 | png[at + 3]);
  }
  throw std::runtime_error("no chunk");
}

TEST(PngDecoder, DamagedFilesFailWithTheDecodersError) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  const std::string truncated = "png: truncated file: it ends before the IEND chunk";
  std::vector<Case> cases;
  {
    auto png = smallPng();
    // This flips the stream's first byte, the zlib CMF. The two header bytes as a number change by
    // 256, which is no multiple of 31, so the header check fails and is what gets reported, not
    // the CRC.
    png[chunkAt(png, "IDAT") + 8] ^= 0x01;
    cases.push_back({"bad IDAT CRC", png, "png: IDAT: incorrect header check"});
  }
  {
    auto png = smallPng(true);
    // Hits the second byte of the chunk's data and leaves its stored CRC as it was. An ancillary
    // chunk is no excuse for a mismatch.
    png[chunkAt(png, "tEXt") + 9] ^= 0x01;
    cases.push_back({"bad CRC in an ancillary chunk", png, "png: tEXt: CRC error"});
  }
  {
    auto png = smallPng();
    // Signature, length, type and the 4 bytes of width: the cut falls inside IHDR.
    png.resize(20);
    cases.push_back({"truncated header", png, truncated});
  }
  {
    auto png = smallPng();
    // Keeps the IDAT chunk's 8-byte head and 12 bytes of its data.
    png.resize(chunkAt(png, "IDAT") + 20);
    cases.push_back({"truncated image data", png, truncated});
  }
  {
    auto png = smallPng();
    // The last byte of the file belongs to IEND's CRC. The image data is whole by then, yet the
    // result must still be a failure.
    png[png.size() - 1] ^= 0x01;
    cases.push_back({"bad IEND CRC after every row", png, "png: IEND: CRC error"});
  }
  {
    auto png = smallPng();
    // Cuts at a chunk boundary, so nothing but the absence of IEND shows that the file is
    // incomplete.
    png.resize(chunkAt(png, "IEND"));
    cases.push_back({"missing IEND", png, truncated});
  }
  {
    auto png = smallPng();
    png[16] = png[17] = png[18] = png[19] = 0;  // width 0, with a matching CRC below
    // A chunk's CRC covers type and data, here 4 + 13 = 17 bytes from offset 12, and is stored at
    // 29. With it made anew, the width is the only fault left.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    cases.push_back({"zero width", png, "png: Invalid IHDR data"});
  }
  for (const Case& c : cases) {
    RecordingSink sink;
    const Status status = decodeBytes(c.bytes, sink);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message, c.message) << c.name;
  }
}

void appendChunk(std::vector<std::uint8_t>& png, const char* type,
                 const std::vector<std::uint8_t>& data) {
  for (int i = 0; i < 4; ++i) png.push_back(static_cast<std::uint8_t>(data.size() >> (24 - 8 * i)));
  // An index rather than an iterator, since the insertions below may move the buffer. It marks the
  // type, because the CRC leaves out the length.
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, png.data() + start, static_cast<uInt>(png.size() - start)));
  for (int i = 0; i < 4; ++i) png.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
}

// An 8-bit RGB picture `width` wide whose image data is `stream` (in two IDAT chunks, the
// second from byte `split` on, when it is not 0), and `before` chunks ahead of it (type, data).
std::vector<std::uint8_t> pngWithStream(
    std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& stream,
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>>& before = {},
    std::size_t split = 0) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  for (std::uint32_t v : {width, height}) {
    for (int i = 0; i < 4; ++i) ihdr.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
  }
  // Bit depth 8, colour type 2 (RGB), then the standard compression and filter methods and no
  // interlacing.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  appendChunk(png, "IHDR", ihdr);
  for (const auto& [type, data] : before) appendChunk(png, type, data);
  // Zero stands for one undivided chunk. Any other split must not exceed the stream's size, or the
  // iterators below would pass its end.
  if (split == 0) split = stream.size();
  appendChunk(png, "IDAT", {stream.begin(), stream.begin() + split});
  if (split < stream.size()) appendChunk(png, "IDAT", {stream.begin() + split, stream.end()});
  appendChunk(png, "IEND", {});
  return png;
}

std::vector<std::uint8_t> zlibStream(const std::vector<std::uint8_t>& raw) {
  // compressBound gives a size that is enough for a single call. `size` goes in as the capacity
  // and comes back as the bytes written, hence the resize at the end.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> stream(size);
  if (compress2(stream.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  stream.resize(size);
  return stream;
}

// The zlib header's first byte replaced, its check bits made anew.
std::vector<std::uint8_t> withCmf(std::vector<std::uint8_t> stream, std::uint8_t cmf,
                                  std::uint8_t flags = 0) {
  stream[0] = cmf;
  // Keeps the two level bits, adds `flags` (0x20 announces a preset dictionary) and clears the
  // five check bits for the next line to fill.
  const unsigned flg = (stream[1] & 0xC0u) | flags;
  // The two header bytes, read as a big-endian number, must divide by 31. For 0x78 and 0xC0 that
  // is 30912, remainder 5, so 26 is added and the byte becomes 0xDA. The outer remainder adds 0
  // when it already divides.
  stream[1] = static_cast<std::uint8_t>(flg + (31 - (cmf * 256u + flg) % 31) % 31);
  return stream;
}

// Rows of 8-bit RGB, `width` wide, each with filter type `filter`: gray levels that repeat row
// after row, so that the stream refers back one row.
std::vector<std::uint8_t> rawRows(std::uint32_t width, std::uint32_t rows,
                                  std::uint8_t filter = 0) {
  // A row takes 1 + 3 * width bytes, 25 for width 8 and 301 for width 100. The filter byte is
  // written without filtering the samples to match.
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < rows; ++y) {
    raw.push_back(filter);
    for (std::uint32_t x = 0; x < 3 * width; ++x) raw.push_back(static_cast<std::uint8_t>(x * 7));
  }
  return raw;
}

// The zlib stream is read to its end, unlike libpng, which stops at the last row and only
// warns about what it would have found after it. The header's other faults and the stream's
// faults before the last row fail as through libpng, in its words.
TEST(PngDecoder, TheImageDataFailsAsAZlibStreamWhole) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::string message;
    // Whether libpng accepts the same bytes that the decoder under test must refuse.
    bool libpngPasses;
    std::size_t split = 0;  // where a second IDAT chunk starts
  };
  const std::vector<std::uint8_t> good = zlibStream(rawRows(8, 8));
  std::vector<std::uint8_t> badAdler = good;
  badAdler.back() ^= 0x01;
  std::vector<std::uint8_t> withDictionary = withCmf(good, 0x78, 0x20);
  // A stream that announces a dictionary carries its 4-byte identifier right after the two header
  // bytes.
  withDictionary.insert(withDictionary.begin() + 2, {0, 0, 0, 1});
  // Splitting at size - 4 puts the Adler-32 in an IDAT of its own. Of the altered headers, 0x88
  // declares a window of 2^16 bytes and 0x77 names method 7 instead of 8, both with valid check
  // bits so that those are not what fails.
  const std::vector<Case> cases = {
      // libpng meets these after its last row, in a chunk of their own, and only warns.
      {"an Adler-32 that does not match", badAdler, "png: IDAT: incorrect data check", true,
       good.size() - 4},
      {"half an Adler-32", std::vector<std::uint8_t>(good.begin(), good.end() - 2),
       "png: Not enough image data", true, good.size() - 4},
      // Where zlib reaches them while it fills the last row, they fail through libpng too.
      {"an Adler-32 that does not match, read with the last row", badAdler,
       "png: IDAT: incorrect data check", false},
      {"no Adler-32 before IEND", std::vector<std::uint8_t>(good.begin(), good.end() - 4),
       "png: Not enough image data", false},
      {"fewer rows than the header's", zlibStream(rawRows(8, 7)), "png: Not enough image data",
       false},
      {"a filter type past Paeth", zlibStream(rawRows(8, 8, 5)), "png: bad adaptive filter value",
       false},
      {"a preset dictionary", withDictionary, "png: IDAT: missing LZ dictionary", false},
      {"a window over 32 KiB", withCmf(good, 0x88), "png: IDAT: invalid window size (libpng)",
       false},
      {"another compression method", withCmf(good, 0x77), "png: IDAT: unknown compression method",
       false},
      {"header check bits that do not add up",
       [&] {
         std::vector<std::uint8_t> s = good;
         // Changes the header number by 1, so it no longer divides by 31; withCmf is avoided here
         // because it would repair that.
         s[1] ^= 0x01;
         return s;
       }(),
       "png: IDAT: incorrect header check", false},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    const std::vector<std::uint8_t> png = pngWithStream(8, 8, c.stream, {}, c.split);
    const Status status = decodeBytes(png, sink);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message, c.message) << c.name;
    RecordingSink libpng;
    MemoryFile memory(png);
    EXPECT_EQ(bool(testing::decodePngWithLibpng(memory.file, libpng)), c.libpngPasses) << c.name;
  }
  // Rows inflated past the picture's are dropped, as libpng drops them.
  RecordingSink sink;
  // One row more than IHDR declares: 25 extra bytes inflate after the eighth row, and decoding
  // must still succeed.
  const Status longer = decodeBytes(pngWithStream(8, 8, zlibStream(rawRows(8, 9))), sink);
  ASSERT_TRUE(longer) << longer.error().message;
  EXPECT_EQ(sink.rows.size(), 8u);
}

// ISA-L takes every distance that stays within the stream's output, whatever window its header
// declares; zlib refuses one that reaches further than the window and than the row it fills.
// Encoders have understated the window (libpng reads such files when told to ignore it).
TEST(PngDecoder, TakesReferencesBeyondTheDeclaredWindow) {
  // 100 pixels a row: each row refers back 301 bytes, past a 256-byte window (CINFO 0).
  const std::vector<std::uint8_t> png =
      pngWithStream(100, 4, withCmf(zlibStream(rawRows(100, 4)), 0x08));
  RecordingSink sink;
  const Status status = decodeBytes(png, sink);
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_EQ(sink.rows.size(), 4u);
  // The last red sample is x = 297: 297 * 7 = 2079, which is 31 in 8 bits, widened by 257 to 7967.
  // Reaching it in the fourth row depends on the references being followed correctly.
  EXPECT_EQ(sink.rows[3].second[99].r, static_cast<std::uint8_t>(297 * 7) * 257);
  RecordingSink libpng;
  MemoryFile memory(png);
  const Status refused = testing::decodePngWithLibpng(memory.file, libpng);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "png: IDAT: invalid distance too far back");
}

TEST(PngDecoder, ChunksOutsideTheImageDataFailAsThroughLibpng) {
  // The image data is sound, so each failure below can come only from the chunks placed ahead of
  // it.
  const std::vector<std::uint8_t> stream = zlibStream(rawRows(8, 8));
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::vector<std::uint8_t>>> before;
    std::string message;
  };
  // A capital first letter marks a chunk as critical, which is why ABCD must fail. The digit in
  // ab1D appears in the message as its hex code, 31. The second IHDR has the right length of 13,
  // so its place is the fault.
  const std::vector<Case> cases = {
      {"an unknown critical chunk", {{"ABCD", {1, 2}}}, "png: ABCD: unhandled critical chunk"},
      {"a type that is not four letters", {{"ab1D", {}}}, "png: ab[31]D: invalid chunk type"},
      {"a second IHDR", {{"IHDR", std::vector<std::uint8_t>(13)}}, "png: IHDR: out of place"},
      {"an empty palette", {{"PLTE", {}}}, "png: Invalid palette"},
      {"IEND before the image data", {{"IEND", {}}}, "png: IEND: out of place"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    const Status status = decodeBytes(pngWithStream(8, 8, stream, c.before), sink);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message, c.message) << c.name;
    RecordingSink libpng;
    MemoryFile memory(pngWithStream(8, 8, stream, c.before));
    // Libpng must give the very same message, so the expected texts cannot drift from its wording
    // unnoticed.
    const Status oracle = testing::decodePngWithLibpng(memory.file, libpng);
    ASSERT_FALSE(oracle) << c.name;
    EXPECT_EQ(oracle.error().message, c.message) << c.name;
  }
  // What libpng only warns about is skipped: a tRNS of the wrong size, a second one, an unknown
  // ancillary chunk.
  RecordingSink sink;
  // An RGB key takes 6 bytes, so the 2-byte tRNS has the wrong size. The lower-case first letter
  // of prVt marks it as ancillary, so being unknown is no error.
  const Status status = decodeBytes(pngWithStream(8, 8, stream,
                                                  {{"tRNS", {1, 2}},
                                                   {"tRNS", {0, 1, 0, 2, 0, 3}},
                                                   {"tRNS", {0, 7, 0, 7, 0, 7}},
                                                   {"prVt", {9}}}),
                                    sink);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(sink.rows.size(), 8u);
}

TEST(PngDecoder, ReportsAFailedReadAsSuch) {
  // A directory opens for reading, but every read of it fails.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> directory(std::fopen(TEST_DATA_DIR, "rb"),
                                                            &std::fclose);
  ASSERT_TRUE(directory);
  RecordingSink sink;
  const Status status = decodePng(directory.get(), sink);
  ASSERT_FALSE(status);
  // The text after the prefix is the system's own for the failed read, so the cause must survive
  // up to the status instead of passing for a truncated file.
  EXPECT_EQ(status.error().message, "png: read error: Is a directory");
}

TEST(PngDecoder, SkipsLargeAncillaryChunks) {
  // A 9 MB private chunk before IDAT (metadata of that size occurs in edited photographs).
  std::vector<std::uint8_t> png = smallPng();
  const std::size_t idat = chunkAt(png, "IDAT");
  // The length 0x00895440 is 9,000,000 and must match the resize below.
  std::vector<std::uint8_t> chunk = {0x00, 0x89, 0x54, 0x40, 'p', 'r', 'V', 't'};
  chunk.resize(8 + 9'000'000, 0x5A);
  // Skips the 4 length bytes, which the CRC does not cover.
  const std::uint32_t crc =
      static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  // `idat` is the offset of the length field, so the new chunk lands between two whole chunks.
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(idat), chunk.begin(), chunk.end());
  RecordingSink sink;
  const Status status = decodeBytes(png, sink);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(sink.rows.size(), 8u);
}

// IHDR and the start of an IDAT: the size is refused before any row is read or buffer made.
std::vector<std::uint8_t> headerOnlyPng(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                   0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (std::uint32_t v : {width, height}) {
    for (int i = 0; i < 4; ++i) png.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
  }
  // Bit depth 8 and colour type 6, RGB with alpha.
  png.insert(png.end(), {8, 6, 0, 0, 0});
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  // The file stops after the IDAT type, without data or CRC. A decoder that reads on past the
  // header therefore reports truncation, which tells it apart from one that stopped.
  png.insert(png.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});
  return png;
}

class RefusingSink : public RecordingSink {
 public:
  Status start(ImageHeader h) override {
    // Kept before refusing, so the test can see that the sink was offered the real size.
    header = h;
    return fail(ErrorKind::BadInput, "Test", "refused");
  }
};

TEST(PngDecoder, StopsRightAfterTheHeaderWhenTheSinkRefuses) {
  RefusingSink sink;
  const Status status = decodeBytes(headerOnlyPng(16384, 16384), sink);
  ASSERT_FALSE(status);
  // The sink's own message, unchanged and without the png prefix. Had decoding gone on, the
  // cut-off file would have given the truncation error.
  EXPECT_EQ(status.error().message, "refused");
  EXPECT_EQ(sink.header.width, 16384u);
}

TEST(PngDecoder, RefusesSidesAboveTheRowBufferBoundNamingIt) {
  struct Case {
    std::uint32_t width, height;
    std::string message;
  };
  // 65536 is the first side over the limit, tried as width and as height. The last width, 2^31,
  // does not fit PNG's 31-bit integers, so it fails as a malformed number before the limit
  // matters.
  const std::vector<Case> cases = {
      {65536, 1, "png: picture of 65536x1 pixels exceeds the limit of 65535 pixels per side"},
      {1, 65536, "png: picture of 1x65536 pixels exceeds the limit of 65535 pixels per side"},
      {PNG_UINT_31_MAX, 1,
       "png: picture of 2147483647x1 pixels exceeds the limit of 65535 pixels per side"},
      // Beyond what a PNG can declare (ISO/IEC 15948 11.2.2): a damaged header.
      {PNG_UINT_31_MAX + 1u, 1, "png: PNG unsigned integer out of range"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    const Status status = decodeBytes(headerOnlyPng(c.width, c.height), sink);
    ASSERT_FALSE(status) << c.width << "x" << c.height;
    EXPECT_EQ(status.error().message, c.message);
    EXPECT_EQ(sink.header.width, 0u) << "the sink must not be started";
  }
  // At the bound the picture is started; this one then ends inside its IDAT.
  RecordingSink sink;
  // 65535 is still allowed, so the error must now be the truncation and the sink must have
  // received the header.
  const Status status = decodeBytes(headerOnlyPng(65535, 1), sink);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "png: truncated file: it ends before the IEND chunk");
  EXPECT_EQ(sink.header.width, 65535u);
}

}  // namespace
}  // namespace imaging
