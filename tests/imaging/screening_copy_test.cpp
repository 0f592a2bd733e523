#include "imaging/screening_copy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "imaging/jpeg_encoder.h"
#include "png_fixture.h"

// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>

namespace imaging {
namespace {

using testing::TempDir;

struct DecodedJpeg {
  std::uint32_t width = 0, height = 0;
  bool baseline = false;
  std::vector<std::pair<int, int>> sampling;
  std::vector<std::uint8_t> rgb;
};

// Decoded by libjpeg itself, independent of the program's decoder.
DecodedJpeg decodeWithLibjpeg(const std::string& bytes) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  DecodedJpeg out;
  out.width = cinfo.image_width;
  out.height = cinfo.image_height;
  out.baseline = !cinfo.progressive_mode && !cinfo.arith_code && cinfo.data_precision == 8;
  for (int c = 0; c < cinfo.num_components; ++c) {
    out.sampling.emplace_back(cinfo.comp_info[c].h_samp_factor, cinfo.comp_info[c].v_samp_factor);
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgb.data() + std::size_t{cinfo.output_scanline} * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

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

TEST(ScreeningCopy, IsTheScaledPictureOverWhiteAsJpeg) {
  TempDir dir;
  // 2400 x 150 opaque gradient with a transparent band: the copy is 1920 x 120, or 1600 x 100
  // interlaced.
  const std::uint32_t width = 2400, height = 150;
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x / 10);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 60;
      p[3] = y < 50 ? 0 : 255;
    }
  }
  testing::PngFixture fixture = testing::rgbaPicture(width, height, rgba);
  testing::writeBytes(dir / "wide.png", testing::encodeWithLibpng(fixture));
  fixture.interlaced = true;
  testing::writeBytes(dir / "interlaced.png", testing::encodeWithLibpng(fixture));
  const struct {
    const char* name;
    std::uint32_t width, height, row;  // the copy's size, and a copy row over source row 125
  } cases[] = {{"wide.png", 1920, 120, 100}, {"interlaced.png", 1600, 100, 83}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto copy = makeScreeningCopy((dir / c.name).string());
    ASSERT_TRUE(copy) << copy.error().message;
    const DecodedJpeg decoded = decodeWithLibjpeg(*copy);
    ASSERT_EQ(decoded.width, c.width);
    ASSERT_EQ(decoded.height, c.height);
    EXPECT_TRUE(decoded.baseline);
    auto at = [&](std::uint32_t x, std::uint32_t y, int channel) {
      return int{
          decoded.rgb[(std::size_t{y} * c.width + x) * 3 + static_cast<std::size_t>(channel)]};
    };
    // Transparent rows came out white, opaque ones keep their colour (within JPEG's error).
    EXPECT_NEAR(at(c.width / 4, 10, 0), 255, 3);
    EXPECT_NEAR(at(c.width / 4, 10, 2), 255, 3);
    EXPECT_NEAR(at(c.width / 2, c.row, 0), 120, 4);  // source column 1200.6 / 10
    EXPECT_NEAR(at(c.width / 2, c.row, 1), 125, 4);
    EXPECT_NEAR(at(c.width / 2, c.row, 2), 60, 4);
  }
}

TEST(ScreeningCopy, APictureThatCannotBeDecodedGivesTheDecodersError) {
  TempDir dir;
  testing::writeBytes(dir / "text.jpg", {'h', 'e', 'l', 'l', 'o'});
  const auto text = makeScreeningCopy((dir / "text.jpg").string());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "image: unknown format");

  std::vector<std::uint8_t> png = testing::encodeWithLibpng(
      testing::rgbaPicture(200, 200, std::vector<std::uint8_t>(200 * 200 * 4, 77)));
  png.resize(png.size() / 2);
  testing::writeBytes(dir / "cut.png", png);
  const auto cut = makeScreeningCopy((dir / "cut.png").string());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.starts_with("png: ")) << cut.error().message;

  const auto missing = makeScreeningCopy((dir / "missing.png").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + (dir / "missing.png").string() + ": No such file or directory");
}

}  // namespace
}  // namespace imaging
