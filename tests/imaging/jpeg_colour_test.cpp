#include "imaging/jpeg_colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_fixture.h"

namespace {

using imaging::jpeg::ColourModel;
using jpegtest::Bytes;

const std::string kData = std::string(TEST_DATA_DIR) + "/jpeg/";

// JFIF's Y'CbCr to RGB in 16.16 fixed point, each channel rounded down and clamped to 0..255:
//   R = floor((Y*65793 + 91881*(Cr-128)) / 65536)
//   G = floor((Y*65793 - 22554*(Cb-128) - 46802*(Cr-128)) / 65536)
//   B = floor((Y*65793 + 116130*(Cb-128)) / 65536)
// For (255, 255, 255): Y*65793 = 16777215 and Cb-128 = Cr-128 = 127, so
//   R = floor(28446102 / 65536) = floor(434.05) = 434 -> 255
//   G = floor(7969003 / 65536) = floor(121.60) = 121
//   B = floor(31525725 / 65536) = floor(481.04) = 481 -> 255
int floorToByte(std::int64_t numerator) {
  std::int64_t q = numerator / 65536;
  if (numerator % 65536 < 0) --q;
  return static_cast<int>(std::clamp<std::int64_t>(q, 0, 255));
}
std::array<int, 3> jfifRgb(int y, int cb, int cr) {
  const std::int64_t luma = std::int64_t{y} * 65793;
  return {floorToByte(luma + 91881 * (cr - 128)),
          floorToByte(luma - 22554 * (cb - 128) - 46802 * (cr - 128)),
          floorToByte(luma + 116130 * (cb - 128))};
}

TEST(JpegColour, YCbCrGivesTheWorkedValues) {
  struct Row {
    int y, cb, cr, r, g, b;
  };
  // Rounding to nearest instead of down changes a channel of the first row and of each of the
  // last five; scaling Y by 65536 instead of 65793 changes (255, 255, 255) and (200, 100, 150).
  for (Row row : {Row{128, 128, 128, 128, 128, 128},  // 8421504 / 65536 = 128.50
                  Row{0, 128, 128, 0, 0, 0},
                  Row{255, 128, 128, 255, 255, 255},  // 16777215 / 65536 = 255.99998
                  Row{0, 0, 0, 0, 135, 0},            // G: 8877568 / 65536 = 135.46
                  Row{76, 85, 255, 254, 0, 0},        // red
                  Row{29, 255, 107, 0, 0, 254},       // blue; R: -21504 / 65536 = -0.33
                  Row{128, 0, 255, 255, 81, 0},       // G: 5364562 / 65536 = 81.86
                  Row{255, 255, 255, 255, 121, 255},  // worked above
                  Row{150, 44, 21, 0, 255, 1},        // G: 255.91, B: 1.74
                  Row{200, 100, 150, 231, 194, 151},  // 231.63, 194.71, 151.17
                  Row{64, 160, 90, 10, 80, 120}}) {   // 10.98, 80.38, 120.96
    const imaging::jpeg::Rgb8 rgb = imaging::jpeg::ycbcrToRgb(row.y, row.cb, row.cr);
    const std::array<int, 3> want = {row.r, row.g, row.b};
    EXPECT_EQ((std::array<int, 3>{rgb.r, rgb.g, rgb.b}), want)
        << row.y << " " << row.cb << " " << row.cr;
    EXPECT_EQ(jfifRgb(row.y, row.cb, row.cr), want) << "the equations above";
  }
}

TEST(JpegColour, CorpusPicturesGiveTheEquationsOfLibjpegsSamples) {
  // Baseline and progressive, chroma sampled 2x2; a mismatch shows the first few pixels.
  for (std::string name : {"testorig.jpg", "testimgint.jpg", "testimgp.jpg", "testprog.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes file = jpegtest::readFile(kData + name);
    std::uint32_t width = 0, height = 0;
    const std::vector<std::uint8_t> ycc = jpegtest::libjpegPixels(file, JCS_YCbCr, width, height);
    jpegtest::RecordingSink sink;
    const Status decoded = jpegtest::decodeBytes(file, sink);
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(sink.rows().size(), height);
    int mismatches = 0;
    for (const auto& [y, pixels] : sink.rows()) {
      ASSERT_EQ(pixels.size(), width);
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* s = &ycc[(std::size_t{y} * width + x) * 3];
        const std::array<int, 3> want = jfifRgb(s[0], s[1], s[2]);
        const imaging::Rgba16& p = pixels[x];
        if (p.r != want[0] * 257 || p.g != want[1] * 257 || p.b != want[2] * 257 || p.a != 65535) {
          if (++mismatches <= 5) {
            ADD_FAILURE() << "(" << x << ", " << y << ") from Y'CbCr " << int{s[0]} << " "
                          << int{s[1]} << " " << int{s[2]} << ": got " << p.r / 257 << " "
                          << p.g / 257 << " " << p.b / 257 << ", want " << want[0] << " " << want[1]
                          << " " << want[2];
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// One channel from its ink and the black ink, both 0 (none) to 255 (full):
//   channel = floor(floor((65535 - 257*ink) * (65535 - 257*black) / 65535) / 256)
// For ink 128 and black 128: 65535 - 257*128 = 32639, 32639 * 32639 = 1065304321,
// floor(1065304321 / 65535) = 16255, floor(16255 / 256) = 63.
TEST(JpegColour, InkAndBlackGiveTheWorkedValues) {
  struct Row {
    int ink, black, channel;
  };
  for (Row row : {Row{0, 0, 255},                    // no ink at all: white
                  Row{0, 255, 0},                    // full black whatever the other ink
                  Row{255, 0, 0},                    // full ink
                  Row{255, 255, 0}, Row{1, 0, 254},  // 65278 / 256 = 254.99
                  Row{1, 1, 253},                    // 65022 / 256 = 253.99
                  Row{128, 0, 127},                  // 32639 / 256 = 127.50
                  Row{127, 127, 64},                 // 16512 / 256 = 64.50
                  Row{128, 128, 63},                 // worked above
                  Row{100, 50, 125},                 // 32024 / 256 = 125.09
                  Row{200, 10, 53},                  // 13580 / 256 = 53.05
                  Row{64, 192, 47}}) {               // 12127 / 256 = 47.37
    EXPECT_EQ(imaging::jpeg::inkToChannel(static_cast<std::uint8_t>(row.ink),
                                          static_cast<std::uint8_t>(row.black)),
              row.channel)
        << row.ink << " " << row.black;
  }
}

TEST(JpegColour, StoredSamplesBecomeOpaqueSixteenBitPixels) {
  struct Case {
    ColourModel model;
    std::uint8_t s0, s1, s2, s3;
    std::uint16_t r, g, b;
  };
  for (Case c : {Case{ColourModel::kGray, 77, 0, 0, 0, 77 * 257, 77 * 257, 77 * 257},
                 Case{ColourModel::kRgb, 1, 2, 3, 0, 257, 2 * 257, 3 * 257},
                 Case{ColourModel::kYCbCr, 255, 255, 255, 0, 255 * 257, 121 * 257, 255 * 257},
                 Case{ColourModel::kYCbCr, 0, 0, 0, 0, 0, 135 * 257, 0},
                 // Adobe CMYK is stored inverted: 255 everywhere is no ink at all.
                 Case{ColourModel::kCmyk, 255, 255, 255, 255, 65535, 65535, 65535},
                 Case{ColourModel::kCmyk, 0, 255, 255, 255, 0, 65535, 65535},
                 Case{ColourModel::kCmyk, 255, 255, 255, 0, 0, 0, 0},
                 // YCCK: Y'CbCr (128, 128, 128) is ink 128 in C, M and Y; stored K 255 is none.
                 Case{ColourModel::kYcck, 128, 128, 128, 255, 127 * 257, 127 * 257, 127 * 257}}) {
    imaging::Rgba16 p = imaging::jpeg::toRgba16(c.model, c.s0, c.s1, c.s2, c.s3);
    EXPECT_EQ(p.r, c.r);
    EXPECT_EQ(p.g, c.g);
    EXPECT_EQ(p.b, c.b);
    EXPECT_EQ(p.a, 65535);
  }
}

}  // namespace
