#include "imaging/jpeg_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decoded_jpeg.h"

namespace imaging {
namespace {

TEST(JpegEncoder, WritesBaselineWith420ChromaAtTheQualityAsked) {
  JpegEncoder encoder(90);
  ASSERT_TRUE(encoder.begin({33, 17}));
  std::vector<std::uint8_t> row(33 * 3);
  for (std::uint32_t y = 0; y < 17; ++y) {
    for (std::uint32_t x = 0; x < 33; ++x) {
      row[x * 3] = static_cast<std::uint8_t>(x * 7);
      row[x * 3 + 1] = static_cast<std::uint8_t>(y * 13);
      row[x * 3 + 2] = 200;
    }
    encoder.writeRow(row);
  }
  const auto jpeg = encoder.finish();
  ASSERT_TRUE(jpeg) << jpeg.error().message;
  const DecodedJpeg decoded = decodeWithLibjpeg(*jpeg);
  EXPECT_EQ(decoded.width, 33u);
  EXPECT_EQ(decoded.height, 17u);
  EXPECT_TRUE(decoded.baseline);
  EXPECT_EQ(decoded.sampling, (std::vector<std::pair<int, int>>{{2, 2}, {1, 1}, {1, 1}}));
  // libjpeg's quality 90 luminance table starts 3, 2, 2 (the standard table's 16, 11, 12 x 0.2).
  const std::size_t dqt = jpeg->find("\xFF\xDB");
  ASSERT_NE(dqt, std::string::npos);
  EXPECT_EQ(static_cast<unsigned char>((*jpeg)[dqt + 5]), 3);
}

TEST(JpegEncoder, TooFewRowsIsAnEncodingError) {
  JpegEncoder encoder(90);
  ASSERT_TRUE(encoder.begin({8, 8}));
  encoder.writeRow(std::vector<std::uint8_t>(24, 0));
  const auto jpeg = encoder.finish();
  ASSERT_FALSE(jpeg);
  EXPECT_EQ(jpeg.error().type, "ImageError");
  EXPECT_TRUE(jpeg.error().message.starts_with("jpeg: encode: ")) << jpeg.error().message;
}

// An encoder stopped part way owns whatever it wrote: dropped before finishing, or finishing with
// rows missing, after its output has grown well past its first buffers (noise compresses
// poorly), and before any row. Under AddressSanitizer a buffer freed twice or leaked fails here.
TEST(JpegEncoder, OwnsItsOutputWhenAnEncodingIsAbandonedAnywhere) {
  const std::uint32_t width = 1024, height = 512;
  std::vector<std::uint8_t> noise(std::size_t{width} * height * 3);
  std::uint32_t state = 1;
  for (std::uint8_t& byte : noise) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  auto encode = [&](std::uint32_t rows) {
    auto encoder = std::make_unique<JpegEncoder>(90);
    EXPECT_TRUE(encoder->begin({width, height}));
    for (std::uint32_t y = 0; y < rows; ++y) {
      encoder->writeRow(std::span(noise).subspan(std::size_t{y} * width * 3, width * 3));
    }
    return encoder;
  };
  const auto whole = encode(height)->finish();
  ASSERT_TRUE(whole) << whole.error().message;
  // Half the rows are far more than the first buffer, so the output has been moved while growing.
  ASSERT_GT(whole->size(), 4u * 64 * 1024);
  EXPECT_EQ(decodeWithLibjpeg(*whole).width, width);

  for (std::uint32_t rows : {0u, 1u, 16u, height / 2, height - 1}) {
    SCOPED_TRACE(rows);
    encode(rows).reset();
    const auto cut = encode(rows)->finish();
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().message.starts_with("jpeg: encode: ")) << cut.error().message;
  }
}

}  // namespace
}  // namespace imaging
