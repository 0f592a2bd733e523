#include "imaging/jpeg_colour.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using imaging::jpeg::ColourModel;

int floorToByte(double value) {
  return static_cast<int>(std::clamp(std::floor(value), 0.0, 255.0));
}

TEST(JpegColour, YCbCrMatchesTheEquationsForEverySample) {
  // Exhaustive, against the equations in floating point (exact: every term is below 2^53).
  int mismatches = 0;
  for (int y = 0; y < 256; ++y) {
    for (int cb = 0; cb < 256; ++cb) {
      for (int cr = 0; cr < 256; ++cr) {
        auto rgb = imaging::jpeg::ycbcrToRgb(y, cb, cr);
        int r = floorToByte((y * 65793.0 + 91881.0 * (cr - 128)) / 65536.0);
        int g = floorToByte((y * 65793.0 - 22554.0 * (cb - 128) - 46802.0 * (cr - 128)) / 65536.0);
        int b = floorToByte((y * 65793.0 + 116130.0 * (cb - 128)) / 65536.0);
        if (rgb.r != r || rgb.g != g || rgb.b != b) ++mismatches;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(JpegColour, InkCombinesWithBlackAsTheHighByteOfTheProduct) {
  for (int ink = 0; ink < 256; ++ink) {
    for (int black = 0; black < 256; ++black) {
      double product = std::floor((65535.0 - 257.0 * ink) * (65535.0 - 257.0 * black) / 65535.0);
      ASSERT_EQ(imaging::jpeg::inkToChannel(static_cast<std::uint8_t>(ink),
                                            static_cast<std::uint8_t>(black)),
                static_cast<int>(product) / 256)
          << ink << " " << black;
    }
  }
  // No ink is white, full black is black whatever the other ink.
  EXPECT_EQ(imaging::jpeg::inkToChannel(0, 0), 255);
  EXPECT_EQ(imaging::jpeg::inkToChannel(0, 255), 0);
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
