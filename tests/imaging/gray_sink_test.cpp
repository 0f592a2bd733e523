/*
 * Checks the conversion of premultiplied 16-bit pixels to 8-bit gray, and the sink that gathers a
 * picture of them. The sink is started with a size and then given rows by number.
 */
#include "imaging/gray_sink.h"

#include <gtest/gtest.h>

namespace imaging {
namespace {

// 257 is 65535 / 255, so 8-bit values spread exactly over the 16-bit range.
Rgba16 opaque8(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return Rgba16{static_cast<std::uint16_t>(r * 257), static_cast<std::uint16_t>(g * 257),
                static_cast<std::uint16_t>(b * 257), 65535};
}

// A straight 8-bit pixel premultiplied as the decoders do: c16 * a16 / 65535.
Rgba16 straight8(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  // The largest product, 65535 * 65535, still fits in 32 bits.
  auto pre = [a](std::uint32_t c) {
    return static_cast<std::uint16_t>(c * 257 * (a * 257) / 65535);
  };
  return Rgba16{pre(r), pre(g), pre(b), static_cast<std::uint16_t>(a * 257)};
}

// The results are the high byte of the 16-bit gray. Value 99 at alpha 128 premultiplies to 12771,
// and 12771 / 256 gives 49, where dividing by 257 and rounding would give 50. Full transparency
// gives 0, with no white behind it.
TEST(RgbaToGray, WeighsPremultipliedChannels) {
  struct Case {
    Rgba16 pixel;
    int gray;
  } cases[] = {
      {opaque8(255, 255, 255), 255},
      {opaque8(0, 0, 0), 0},
      {opaque8(255, 0, 0), 76},
      {opaque8(0, 255, 0), 150},
      {opaque8(0, 0, 255), 29},
      {opaque8(128, 128, 128), 128},
      {opaque8(200, 100, 50), 124},
      {straight8(255, 255, 255, 0), 0},
      {straight8(255, 255, 255, 128), 128},
      {straight8(99, 99, 99, 128), 49},
      {Rgba16{65535, 65535, 65535, 65535}, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rgbaToGray(c.pixel), c.gray) << c.pixel.r << "," << c.pixel.g << "," << c.pixel.b;
  }
}

TEST(RgbaToGray, KeepsEveryEightBitGrayValue) {
  // v * 257 has v as its high byte, so weights summing to less than one could lose a step.
  for (std::uint32_t v = 0; v < 256; ++v) EXPECT_EQ(rgbaToGray(opaque8(v, v, v)), v);
}

TEST(GraySink, TakesEveryPixelAtThePicturesOwnSize) {
  GraySink sink;
  ASSERT_TRUE(sink.start({3, 2}));
  ASSERT_EQ(sink.columns().size(), 3u);
  EXPECT_EQ(sink.columns()[2], 2u);
  EXPECT_TRUE(sink.wantsRow(1));
  EXPECT_FALSE(sink.wantsRow(2));
  sink.putRow(1, std::vector<Rgba16>{opaque8(255, 0, 0), opaque8(0, 255, 0), opaque8(0, 0, 255)});
  // Row 0 was never put, so its zeros come from start().
  const std::vector<std::uint8_t> want = {0, 0, 0, 76, 150, 29};
  EXPECT_EQ(std::vector<std::uint8_t>(sink.pixels().begin(), sink.pixels().end()), want);
}

TEST(GraySink, RefusesPicturesAboveTheBound) {
  GraySink sink;
  // This is 268,435,456 pixels; after the refusal the sink must hold none.
  const Status refused = sink.start({16384, 16384});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("16384x16384"), std::string::npos);
  EXPECT_TRUE(sink.pixels().empty());
}

}  // namespace
}  // namespace imaging
