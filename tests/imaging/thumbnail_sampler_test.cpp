/*
 * Checks how a picture is reduced to a 400 by 400 canvas by taking one source pixel for each
 * canvas pixel. A sampler gets the size through start(), then names the source columns and rows it
 * wants, takes those rows through putRow() and shows the result in canvas(). Canvas position d
 * reads source index (2d + 1) * size / 800, rounded down.
 */
#include "imaging/thumbnail_sampler.h"

#include <gtest/gtest.h>

#include <vector>

namespace imaging {
namespace {

// Feeds every wanted row of a picture whose pixel (x, y) is coded as r = x, g = y.
void feedCoordinates(ThumbnailSampler& sampler, std::uint32_t height) {
  for (std::uint32_t y = 0; y < height; ++y) {
    if (!sampler.wantsRow(y)) continue;
    std::vector<Rgba16> row;
    // One pixel goes in for each entry of columns(), not for each source pixel, so a picture
    // narrower than the canvas repeats some.
    for (std::uint32_t x : sampler.columns()) {
      row.push_back(Rgba16{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), 0, 65535});
    }
    sampler.putRow(y, row);
  }
}

// Pixels lie row after row at four bytes each: (1, 2) starts at byte (2 * 400 + 1) * 4 = 3204. The
// caller keeps dx and dy within 0 to 399.
std::array<std::uint8_t, 4> canvasAt(const ThumbnailSampler& sampler, int dx, int dy) {
  const std::uint8_t* p = sampler.canvas().data() + (std::size_t(dy) * kThumbnailSize + dx) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(ThumbnailSampler, PicksTheSourcePixelUnderEachCanvasCentre) {
  ThumbnailSampler sampler;
  ASSERT_TRUE(sampler.start({1600, 800}));
  ASSERT_EQ(sampler.columns().size(), kThumbnailSize);
  // The first centre gives 1 * 1600 / 800 = 2, the last 799 * 1600 / 800 = 1598. With 800 lines,
  // row d gives 2d + 1, so the odd rows are wanted.
  EXPECT_EQ(sampler.columns()[0], 2u);
  EXPECT_EQ(sampler.columns()[399], 1598u);
  EXPECT_TRUE(sampler.wantsRow(1));
  EXPECT_TRUE(sampler.wantsRow(799));
  EXPECT_FALSE(sampler.wantsRow(0));
  EXPECT_FALSE(sampler.wantsRow(800));
  int wanted = 0;
  for (std::uint32_t y = 0; y < 800; ++y) wanted += sampler.wantsRow(y);
  EXPECT_EQ(wanted, 400);
}

TEST(ThumbnailSampler, OnePixelFillsTheWholeCanvas) {
  ThumbnailSampler sampler;
  ASSERT_TRUE(sampler.start({1, 1}));
  ASSERT_TRUE(sampler.wantsRow(0));
  // Rounding would turn 0x9ABC into 0x9B; the low byte has to be dropped.
  const std::vector<Rgba16> row(kThumbnailSize, Rgba16{0x1234, 0x5678, 0x9ABC, 0xDEF0});
  sampler.putRow(0, row);
  for (std::size_t i = 0; i < sampler.canvas().size(); i += 4) {
    ASSERT_EQ(sampler.canvas()[i], 0x12);
    ASSERT_EQ(sampler.canvas()[i + 1], 0x56);
    ASSERT_EQ(sampler.canvas()[i + 2], 0x9A);
    ASSERT_EQ(sampler.canvas()[i + 3], 0xDE);
  }
}

TEST(ThumbnailSampler, ShortPicturesFeedSeveralCanvasRowsFromOneSourceRow) {
  // With three lines, canvas rows 0 to 132 read source row 0 (265 * 3 / 800) and row 133 is the
  // first to read row 1 (267 * 3 / 800).
  for (std::uint32_t height : {3u, 7u, 399u, 400u, 401u, 1000u}) {
    ThumbnailSampler sampler;
    ASSERT_TRUE(sampler.start({256, height}));
    feedCoordinates(sampler, height);
    for (int dy = 0; dy < 400; ++dy) {
      for (int dx : {0, 123, 399}) {
        const auto p = canvasAt(sampler, dx, dy);
        // Coordinates below 256 show in the high byte as 0; the row index is the low byte.
        const std::uint32_t sy = (2u * dy + 1) * height / 800;
        const std::uint32_t sx = (2u * dx + 1) * 256 / 800;
        ASSERT_EQ(p[0], (sx >> 8)) << height;
        ASSERT_EQ(p[1], (sy >> 8)) << height;
        ASSERT_EQ(p[3], 255);
      }
    }
  }
}

TEST(ThumbnailSampler, CanvasBytesAreTheHighBytesOfEachSourcePixel) {
  // r and g carry the source coordinates times 64, so the high byte names the pixel.
  ThumbnailSampler sampler;
  ASSERT_TRUE(sampler.start({1000, 1000}));
  for (std::uint32_t y = 0; y < 1000; ++y) {
    if (!sampler.wantsRow(y)) continue;
    std::vector<Rgba16> row;
    for (std::uint32_t x : sampler.columns()) {
      row.push_back(Rgba16{static_cast<std::uint16_t>(x * 64), static_cast<std::uint16_t>(y * 64),
                           0x00FF, 0x80FF});
    }
    sampler.putRow(y, row);
  }
  // Index 399 reads 799 * 1000 / 800 = 998 and row 100 reads 251; times 64, their high bytes are
  // 249 and 62.
  EXPECT_EQ(canvasAt(sampler, 0, 0),
            (std::array<std::uint8_t, 4>{(1 * 64) >> 8, (1 * 64) >> 8, 0, 0x80}));
  EXPECT_EQ(canvasAt(sampler, 399, 399)[0], (998 * 64) >> 8);
  EXPECT_EQ(canvasAt(sampler, 200, 100)[1], (251 * 64) >> 8);
}

TEST(ThumbnailSampler, RefusesAPictureWithoutLinesOrColumnsNamingWhichItLacks) {
  const struct {
    ImageHeader header;
    const char* message;
  } cases[] = {
      {{0, 0}, "image: a picture of 0x0 pixels has no lines to make a thumbnail of"},
      {{0, 500}, "image: a picture of 0x500 pixels has no columns to make a thumbnail of"},
      {{64, 0}, "image: a picture of 64x0 pixels has no lines to make a thumbnail of"},
  };
  for (const auto& c : cases) {
    ThumbnailSampler sampler;
    const Status started = sampler.start(c.header);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, c.message);
  }
}

TEST(ThumbnailSampler, RefusesPicturesAboveTheBoundNamingTheSize) {
  ThumbnailSampler sampler;
  // 16383 * 16383 is 268402689, so both accepted pictures hold equally many pixels: the bound is
  // on the product, not on a side. One more column makes 268419072.
  EXPECT_TRUE(sampler.start({16383, 16383}));
  EXPECT_TRUE(sampler.start({268402689, 1}));
  const Status refused = sampler.start({16384, 16383});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("16384x16383"), std::string::npos)
      << refused.error().message;
  EXPECT_FALSE(sampler.start({65535, 65535}));
}

}  // namespace
}  // namespace imaging
