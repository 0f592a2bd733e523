/*
 * Checks PngEncoder by taking its files apart with other tools than the encoder itself. The
 * builders make opaque premultiplied RGBA canvases, and the tests for translucent and gray
 * pictures fill their own pixels. A successful encoding goes to readBack, which walks the chunks,
 * inflates the joined image data and then has libpng read the pixels, so each test needs only to
 * compare the returned rows with its input. The last test compares bytes instead: an encoder that
 * has already handled other pictures must produce what a new one does.
 */
#include "imaging/png_encoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "png_fixture.h"
#include "support/temp_dir.h"

namespace imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Pixels in one thumbnail canvas, 160,000. The builders and the row index y * 400 + x use the same
// 400, so the two must change together.
constexpr std::size_t kPixels = 400 * 400;

// Reads four bytes, which the caller must have checked are there. The upper bytes are widened to
// unsigned before shifting, because a byte of 0x80 or more shifted by 24 would not fit an int. 00
// 00 01 90 gives 400.
std::uint32_t bigEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// One complete zlib stream (RFC 1950, Adler-32 checked by zlib) of exactly the filtered rows,
// nothing after it.
void inflateImageData(Bytes& idat, std::size_t rowBytes, std::size_t height) {
  // Each row is preceded by its filter byte, so 400 RGB pixels take 1201 bytes. The one spare byte
  // at the end reveals a stream that holds too much: without it the output would stop at exactly
  // the expected size.
  Bytes rows((rowBytes + 1) * height + 1);
  z_stream stream{};
  ASSERT_EQ(inflateInit(&stream), Z_OK);
  stream.next_in = idat.data();
  stream.avail_in = static_cast<uInt>(idat.size());
  stream.next_out = rows.data();
  stream.avail_out = static_cast<uInt>(rows.size());
  // The whole input and enough room are given at once, so a complete stream ends in this single
  // call. Z_STREAM_END comes only after the checksum has matched.
  const int status = inflate(&stream, Z_FINISH);
  // The counters are copied and the stream released before the first check, since a failing ASSERT
  // returns at once and would leak zlib's state.
  const std::size_t produced = stream.total_out;
  const uInt unread = stream.avail_in;
  inflateEnd(&stream);
  ASSERT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(unread, 0u);
  ASSERT_EQ(produced, (rowBytes + 1) * height);
  for (std::size_t y = 0; y < height; ++y) {
    // The filter byte that leads the row; PNG defines types 0 to 4 only.
    EXPECT_LE(rows[y * (rowBytes + 1)], 4) << "filter type of row " << y;
  }
}

// The file as a reader meets it, each part checked against an implementation other than ours:
// the chunk framing and CRCs by hand with zlib's crc32, the image data through zlib's inflate,
// the pixels through libpng.
void readBack(std::span<const std::uint8_t> file, std::uint32_t width, std::uint32_t height,
              int colorType, std::size_t channels, testing::StoredPng& stored) {
  const Bytes signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  ASSERT_GE(file.size(), signature.size());
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), file.begin()));
  Bytes idat;
  std::vector<std::string> types;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC: 12 bytes besides the
  // data. Both bounds are asserted before the bytes behind them are read, so a wrong length ends
  // the test instead of reading past the file.
  for (std::size_t at = 8; at < file.size();) {
    ASSERT_LE(at + 12, file.size());
    const std::uint32_t length = bigEndian(&file[at]);
    ASSERT_LE(at + 12 + length, file.size());
    types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
    // The CRC covers the type and the data but not the length field, hence the start at offset 4
    // and the 4 added to the length.
    const auto crc = static_cast<std::uint32_t>(crc32(0, &file[at + 4], 4 + length));
    EXPECT_EQ(bigEndian(&file[at + 8 + length]), crc) << types.back();
    if (types.back() == "IHDR") {
      // Fatal, because the field checks below read fixed offsets within these 13 bytes.
      ASSERT_EQ(length, 13u);
      EXPECT_EQ(bigEndian(&file[at + 8]), width);
      EXPECT_EQ(bigEndian(&file[at + 12]), height);
      // depth 8, colour type, deflate, filter method 0, not interlaced
      EXPECT_EQ(Bytes(&file[at + 16], &file[at + 21]),
                (Bytes{8, static_cast<std::uint8_t>(colorType), 0, 0, 0}));
    }
    // The zlib stream may be cut at any byte between IDAT chunks, so the pieces are joined before
    // inflating.
    if (types.back() == "IDAT") idat.insert(idat.end(), &file[at + 8], &file[at + 8 + length]);
    at += 12 + std::size_t{length};
  }
  // IHDR, at least one IDAT and IEND. Being fatal, it also keeps front() and back() off an empty
  // list.
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  // Stricter than the PNG format: any ancillary chunk between header and end fails here.
  for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
  // A fatal failure in a helper only returns from that helper; this wrapper makes it stop the
  // caller as well.
  ASSERT_NO_FATAL_FAILURE(inflateImageData(idat, width * channels, height));

  TempDir dir;
  testing::writeBytes(dir.path("out.png"), Bytes(file.begin(), file.end()));
  stored = testing::readStoredPng(dir.path("out.png"));
  EXPECT_EQ(stored.colorType, colorType);
  EXPECT_EQ(stored.bitDepth, 8);
}

// Canvases as the sampler leaves them: premultiplied RGBA, 400 x 400.
Bytes opaqueCanvas(const std::function<std::array<std::uint8_t, 3>(int, int)>& colour) {
  Bytes canvas(kPixels * 4);
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 400; ++x) {
      const auto rgb = colour(x, y);
      std::copy(rgb.begin(), rgb.end(), &canvas[(y * 400 + x) * 4]);
      // At full alpha the premultiplied and the straight colour are equal, so the stored RGB can
      // be compared with the canvas byte for byte.
      canvas[(y * 400 + x) * 4 + 3] = 255;
    }
  }
  return canvas;
}

Bytes rgbOf(const Bytes& canvas) {
  Bytes rgb;
  for (std::size_t i = 0; i < kPixels; ++i)
    rgb.insert(rgb.end(), &canvas[4 * i], &canvas[4 * i + 3]);
  return rgb;
}

// Clamped first, as converting a double outside the byte's range is undefined. The fraction is cut
// off, not rounded: 254.9 gives 254.
std::uint8_t clampByte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Photograph-like: smooth shading, edges, grain; and flat graphics: an enlarged small picture
// (blocks of equal pixels, rows repeated) and bands of hard colour.
std::vector<std::pair<std::string, Bytes>> opaqueCanvases() {
  // The fixed seed makes repeated calls give the same canvases, which the size limits depend on.
  std::mt19937 random(11);
  std::normal_distribution<double> grain(0, 6);
  std::vector<std::pair<std::string, Bytes>> canvases;
  canvases.emplace_back("photograph", opaqueCanvas([&](int x, int y) {
                          const double shade = 120 + 80 * std::sin(x / 37.0) * std::cos(y / 53.0);
                          // Diagonal stripes 80 pixels wide, 30 above or below a shade that runs
                          // from 40 to 200. With grain added the sum can leave 0 to 255, so
                          // clampByte is needed.
                          const double edge = (x + 2 * y) % 160 < 80 ? 30 : -30;
                          return std::array<std::uint8_t, 3>{
                              clampByte(shade + edge + grain(random)),
                              clampByte(shade * 0.8 + grain(random)),
                              clampByte(255 - shade + grain(random))};
                        }));
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::array<std::uint8_t, 3>> small(25 * 25);
  for (auto& p : small) p = {static_cast<std::uint8_t>(byte(random)), 40, 200};
  // Each of the 25 x 25 colours fills a 16 x 16 block, since 25 * 16 = 400. Pixel (399, 399) takes
  // entry 24 * 25 + 24 = 624, the last one.
  canvases.emplace_back("enlarged 25 x 25 picture",
                        opaqueCanvas([&](int x, int y) { return small[(y / 16) * 25 + x / 16]; }));
  canvases.emplace_back("gradients and bands", opaqueCanvas([](int x, int y) {
                          // Four bands of 100 rows: a ramp across, a ramp down, a diagonal one and
                          // steps of 50 columns. The cast wraps at 256, so x = 300 gives 44 and
                          // the ramp has a hard edge.
                          const auto v = static_cast<std::uint8_t>(y < 100   ? x
                                                                   : y < 200 ? y
                                                                   : y < 300 ? x + y
                                                                             : (x / 50) * 30);
                          return std::array<std::uint8_t, 3>{v, static_cast<std::uint8_t>(v / 2),
                                                             static_cast<std::uint8_t>(255 - v)};
                        }));
  canvases.emplace_back("one colour", opaqueCanvas([](int, int) {
                          return std::array<std::uint8_t, 3>{200, 100, 50};
                        }));
  return canvases;
}

TEST(PngEncoder, OpaqueThumbnailsRoundTripAsTruecolour) {
  // Each file within a fixed size, well below the 480 000 bytes of its rows: a compressor that
  // stopped compressing, or filtered its rows badly, fails here. Today's sizes: 324 232, 3036,
  // 5471 and 1383 bytes.
  const std::map<std::string, std::size_t> largest = {{"photograph", 360'000},
                                                      {"enlarged 25 x 25 picture", 4'000},
                                                      {"gradients and bands", 7'000},
                                                      {"one colour", 2'000}};
  PngEncoder encoder;
  for (const auto& [name, canvas] : opaqueCanvases()) {
    SCOPED_TRACE(name);
    auto file = encoder.encodeThumbnail(canvas);
    ASSERT_TRUE(file);
    testing::StoredPng png;
    ASSERT_NO_FATAL_FAILURE(readBack(*file, 400, 400, PNG_COLOR_TYPE_RGB, 3, png));
    EXPECT_EQ(png.rows, rgbOf(canvas));
    // at() throws for a canvas without an entry, so a new canvas also needs a size limit.
    EXPECT_LE(file->size(), largest.at(name));
  }
}

TEST(PngEncoder, TranslucentThumbnailRoundTripsWithStraightAlpha) {
  // Every alpha from 0 to 255 against varied premultiplied colours (c <= a), the first pixels
  // worked by hand: {premultiplied colour, alpha, stored straight colour}.
  const std::vector<std::array<std::uint8_t, 3>> worked = {
      {0, 0, 0},   {255, 255, 255}, {100, 255, 100}, {64, 128, 127}, {1, 1, 255},
      {1, 2, 127}, {0, 200, 0},     {200, 200, 255}, {17, 51, 85}};
  Bytes canvas(kPixels * 4);
  for (std::size_t i = 0; i < kPixels; ++i) {
    // 160,000 pixels give each of the 256 alphas 625 times, with i / 256 varying the colour
    // between them.
    const std::uint32_t a = i % 256;
    std::uint8_t* p = &canvas[4 * i];
    // The remainder by a + 1 keeps each channel at or below alpha, as premultiplied colour
    // requires. Pixel 2610 has alpha 50 and i / 256 = 10, so its channels are 70, 140 and 210
    // modulo 51: 19, 38 and 6.
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((i / 256 * (c + 1) * 7) % (a + 1));
    p[3] = static_cast<std::uint8_t>(a);
  }
  // Overwrites the first nine pixels with the worked values. 64 at alpha 128 is 64 * 255 / 128 =
  // 127.5, for which 127 is expected.
  for (std::size_t i = 0; i < worked.size(); ++i) {
    canvas[4 * i] = canvas[4 * i + 1] = canvas[4 * i + 2] = worked[i][0];
    canvas[4 * i + 3] = worked[i][1];
  }
  PngEncoder encoder;
  auto file = encoder.encodeThumbnail(canvas);
  ASSERT_TRUE(file);
  testing::StoredPng png;
  ASSERT_NO_FATAL_FAILURE(readBack(*file, 400, 400, PNG_COLOR_TYPE_RGB_ALPHA, 4, png));
  // Fatal, since the loops below index the rows by canvas position.
  ASSERT_EQ(png.rows.size(), canvas.size());
  for (std::size_t i = 0; i < worked.size(); ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(png.rows[4 * i + c], worked[i][2]) << "pixel " << i;
  }
  // Every pixel: alpha as it was, a transparent one black, and the stored colour premultiplied
  // again as a reader composites it within a step of the canvas's colour.
  for (std::size_t i = 0; i < kPixels; ++i) {
    const std::uint8_t* p = &canvas[4 * i];
    const std::uint8_t* q = &png.rows[4 * i];
    ASSERT_EQ(q[3], p[3]) << "pixel " << i;
    for (int c = 0; c < 3; ++c) {
      if (p[3] == 0) {
        ASSERT_EQ(q[c], 0) << "pixel " << i;
      } else {
        // Storing a whole number loses less than one step of straight colour, and multiplying by
        // alpha / 255 cannot enlarge that. For 64 at alpha 128, stored as 127, 127 * 128 / 255 =
        // 63.75, which is 0.25 off.
        ASSERT_LT(std::abs(q[c] * p[3] / 255.0 - p[c]), 1.0)
            << "pixel " << i << " channel " << c << ": " << int{p[c]} << " at alpha " << int{p[3]}
            << " stored as " << int{q[c]};
      }
    }
  }
}

TEST(PngEncoder, GrayPicturesOfAnyShapeRoundTrip) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> byte(0, 255);
  struct Case {
    std::uint32_t width, height;
    // Names the case in failure messages and also selects the pattern by its first letter: n for
    // noise, a for alternating rows, anything else for the gradient.
    const char* what;
  };
  const std::vector<Case> cases = {{400, 400, "noise"},   {1, 1, "noise"},
                                   {401, 7, "noise"},     {3, 1000, "noise"},
                                   {1000, 3, "noise"},    {400, 400, "alternating rows"},
                                   {400, 400, "gradient"}};
  // Shared by all cases, so the encoder meets sizes that shrink and grow from one picture to the
  // next.
  PngEncoder encoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.what);
    Bytes gray(std::size_t{c.width} * c.height);
    for (std::size_t i = 0; i < gray.size(); ++i) {
      const std::size_t x = i % c.width, y = i / c.width;
      // The gradient wraps in the byte: x = 100, y = 60 gives 280, stored as 24.
      gray[i] = c.what[0] == 'n'   ? static_cast<std::uint8_t>(byte(random))
                : c.what[0] == 'a' ? static_cast<std::uint8_t>(y % 2 ? 0 : 200)
                                   : static_cast<std::uint8_t>(x + 3 * y);
    }
    auto file = encoder.encodeGray(gray, c.width, c.height);
    ASSERT_TRUE(file);
    testing::StoredPng png;
    ASSERT_NO_FATAL_FAILURE(readBack(*file, c.width, c.height, PNG_COLOR_TYPE_GRAY, 1, png));
    EXPECT_EQ(png.rows, gray);
  }
}

TEST(PngEncoder, EmptyGrayPictureIsRefused) {
  PngEncoder encoder;
  // Either side being zero is enough for refusal, and the message must give both sides in width,
  // height order.
  for (auto [w, h] : {std::pair{0u, 5u}, {5u, 0u}}) {
    auto file = encoder.encodeGray({}, w, h);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().type, "ImageError");
    EXPECT_EQ(file.error().message, "png: cannot encode an empty picture of " + std::to_string(w) +
                                        "x" + std::to_string(h) + " pixels");
  }
}

TEST(PngEncoder, KeptStateDoesNotCarryFromOnePictureToTheNext) {
  // One encoder through pictures of every kind, each file compared with a fresh encoder's.
  const auto canvases = opaqueCanvases();
  Bytes translucent = canvases[0].second;
  for (std::size_t i = 0; i < kPixels; ++i) translucent[4 * i + 3] = 255;
  // A single transparent pixel stops the canvas from being opaque. Its colour goes to zero too,
  // since premultiplied colour may not exceed alpha.
  translucent[3] = 0;
  translucent[0] = translucent[1] = translucent[2] = 0;
  // Far smaller than the canvases, so anything left over from them would have room to show.
  const Bytes gray(7 * 5, 99);

  PngEncoder kept;
  // The second round also covers the step from the small gray picture back to a large canvas.
  for (int round = 0; round < 2; ++round) {
    // as_const gives all three pointers the type const Bytes*; the braced list cannot be deduced
    // from mixed types.
    for (const Bytes* canvas :
         {&canvases[0].second, &std::as_const(translucent), &canvases[1].second}) {
      PngEncoder fresh;
      const auto file = kept.encodeThumbnail(*canvas);
      // Copied out at once, so the comparisons do not depend on how long the encoder's result
      // stays valid.
      const Bytes ours(file->begin(), file->end());
      const auto expected = fresh.encodeThumbnail(*canvas);
      EXPECT_EQ(ours, Bytes(expected->begin(), expected->end()));
      EXPECT_EQ(*encodeThumbnailPng(*canvas), ours);  // the thread's own encoder
    }
    PngEncoder fresh;
    const auto ours = kept.encodeGray(gray, 7, 5);
    const Bytes copy(ours->begin(), ours->end());
    const auto expected = fresh.encodeGray(gray, 7, 5);
    EXPECT_EQ(copy, Bytes(expected->begin(), expected->end()));
    EXPECT_EQ(*encodeGrayPng(gray, 7, 5), copy);
  }
}

}  // namespace
}  // namespace imaging
