#include "imaging/screening_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

#include "base/input_file.h"
#include "decoded_jpeg.h"
#include "imaging/area_scaler.h"
#include "imaging/image_decoder.h"
#include "imaging/image_error.h"
#include "png_fixture.h"
#include "support/temp_dir.h"

namespace imaging {
namespace {

TEST(ScreeningCopy, IsTheScaledPictureOverWhiteAsJpeg) {
  TempDir dir;
  // 2400 x 150 opaque gradient with a transparent band: the copy is 1920 x 120, or 1200 x 80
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
  testing::writeBytes(dir.path("wide.png"), testing::encodeWithLibpng(fixture));
  fixture.interlaced = true;
  testing::writeBytes(dir.path("interlaced.png"), testing::encodeWithLibpng(fixture));
  const struct {
    const char* name;
    std::uint32_t width, height, row;  // the copy's size, and a copy row over source row 125
  } cases[] = {{"wide.png", 1920, 120, 100}, {"interlaced.png", 1200, 80, 66}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto copy = makeScreeningCopy(dir.path(c.name));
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
  testing::writeBytes(dir.path("text.jpg"), {'h', 'e', 'l', 'l', 'o'});
  const auto text = makeScreeningCopy(dir.path("text.jpg"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "image: unknown format");

  std::vector<std::uint8_t> png = testing::encodeWithLibpng(
      testing::rgbaPicture(200, 200, std::vector<std::uint8_t>(200 * 200 * 4, 77)));
  png.resize(png.size() / 2);
  testing::writeBytes(dir.path("cut.png"), png);
  const auto cut = makeScreeningCopy(dir.path("cut.png"));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.starts_with("png: ")) << cut.error().message;

  const auto missing = makeScreeningCopy(dir.path("missing.png"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + dir.path("missing.png") + ": No such file or directory");
}

}  // namespace
}  // namespace imaging

namespace imaging {
namespace {

// Collects the rows an area scaler writes.
struct RgbRows final : RgbRowWriter {
  Status begin(ImageHeader s) override {
    size = s;
    return {};
  }
  void writeRow(std::span<const std::uint8_t> row) override {
    rgb.insert(rgb.end(), row.begin(), row.end());
  }
  ImageHeader size;
  std::vector<std::uint8_t> rgb;
};

struct PhotoCase {
  const char* name;
  std::uint32_t width, height;
  int lumaH, lumaV;  // luma sampling factors against chroma's 1 x 1; 0 for gray
  bool progressive;
  std::uint32_t reduction;  // what the plan must choose
};

// The test photograph (testorig.jpg) enlarged `scale` times (bilinear), and tiled to the size
// asked, every other tile mirrored so there are no seams: a photograph whose detail at the copy's
// scale is as fine as the small photograph's own.
std::vector<std::uint8_t> tiledPhoto(std::uint32_t width, std::uint32_t height,
                                     std::uint32_t scale) {
  const std::vector<std::uint8_t> bytes =
      testing::readBytes(std::string(TEST_DATA_DIR) + "/jpeg/testorig.jpg");
  const DecodedJpeg photo = decodeWithLibjpeg(std::string(bytes.begin(), bytes.end()));
  const std::uint32_t tileWidth = photo.width * scale, tileHeight = photo.height * scale;
  auto fold = [](std::uint32_t i, std::uint32_t n) {
    return i / n % 2 == 0 ? i % n : n - 1 - i % n;
  };
  auto at = [&](std::uint32_t x, std::uint32_t y, int c) {
    return double(photo.rgb[(std::size_t{y} * photo.width + x) * 3 + static_cast<std::size_t>(c)]);
  };
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const double sy = std::max(0.0, (fold(y, tileHeight) + 0.5) / scale - 0.5);
    const std::uint32_t y0 = std::min(static_cast<std::uint32_t>(sy), photo.height - 1);
    const std::uint32_t y1 = std::min(y0 + 1, photo.height - 1);
    const double fy = sy - y0;
    for (std::uint32_t x = 0; x < width; ++x) {
      const double sx = std::max(0.0, (fold(x, tileWidth) + 0.5) / scale - 0.5);
      const std::uint32_t x0 = std::min(static_cast<std::uint32_t>(sx), photo.width - 1);
      const std::uint32_t x1 = std::min(x0 + 1, photo.width - 1);
      const double fx = sx - x0;
      for (int c = 0; c < 3; ++c) {
        const double v = (at(x0, y0, c) * (1 - fx) + at(x1, y0, c) * fx) * (1 - fy) +
                         (at(x0, y1, c) * (1 - fx) + at(x1, y1, c) * fx) * fy;
        rgb[(std::size_t{y} * width + x) * 3 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(std::lround(v));
      }
    }
  }
  return rgb;
}

std::vector<std::uint8_t> encodePhoto(const PhotoCase& c, const std::vector<std::uint8_t>& rgb) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = c.width;
  cinfo.image_height = c.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 92, TRUE);
  if (c.lumaH == 0) {
    jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  } else {
    cinfo.comp_info[0].h_samp_factor = c.lumaH;
    cinfo.comp_info[0].v_samp_factor = c.lumaV;
  }
  if (c.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(&rgb[std::size_t{cinfo.next_scanline} * c.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double squares = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    squares += d * d;
  }
  return 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(a.size())));
}

TEST(ScreeningCopy, PlansABlockMeanReductionOnlyForLargeJpegs) {
  const struct {
    ImageHeader source;
    ImageHeader size;
    std::uint32_t reduction;
  } cases[] = {
      // Over 7,680 on the long side the DC terms alone make a copy of 960 or more.
      {{8000, 4500, false, true}, {1000, 563}, 8},
      {{12000, 8000, false, true}, {1500, 1000}, 8},
      {{4500, 8000, false, true}, {563, 1000}, 8},
      {{16000, 9000, false, true}, {1920, 1080}, 8},  // and scaled on to at most 1,920
      {{6000, 4000, false, true}, {1500, 1000}, 4},
      {{2400, 1600, false, true}, {1200, 800}, 2},
      {{10400, 2100, false, true}, {1300, 263}, 8},
      // A short side that the reduced picture could not keep at 80 takes a smaller reduction.
      {{10200, 300, false, true}, {1920, 80}, 2},
      {{10200, 100, false, true}, {1920, 80}, 1},
      // From pixels: a long side of at most 1,920, or a picture that is not a JPEG.
      {{1920, 60, false, true}, {1920, 80}, 1},
      {{600, 60, false, true}, {800, 80}, 1},
      {{8000, 4500}, {1920, 1080}, 1},
      {{8000, 4500, true}, {1200, 675}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source.width) + "x" + std::to_string(c.source.height));
    const CopyPlan plan = planScreeningCopy(c.source);
    EXPECT_EQ(plan.size.width, c.size.width);
    EXPECT_EQ(plan.size.height, c.size.height);
    EXPECT_EQ(plan.reduction, c.reduction);
  }
}

// The copy from block means against the copy the same size area-averaged from every decoded
// pixel (the scaler fed by a full decoding), over photographs of every sampling, sizes that are
// no multiple of a block, each reduction. The copy's own JPEG encoding is part of its error.
TEST(ScreeningCopy, FromBlockMeansLooksLikeTheAreaAveragedPicture) {
  const PhotoCase cases[] = {
      {"4:2:0, reduced by 2", 2270, 1491, 2, 2, false, 2},
      {"4:4:4, reduced by 4", 4541, 2981, 1, 1, false, 4},
      {"4:2:2 progressive, reduced by 8", 7701, 1003, 2, 1, true, 8},
      {"gray, reduced by 2", 3001, 2003, 0, 0, false, 2},
      {"4:2:0 tall, reduced by 8", 1001, 7699, 2, 2, false, 8},
      {"4:2:0 narrow band, reduced by 2", 10203, 301, 2, 2, false, 2},
  };
  TempDir dir;
  for (const PhotoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.path("photo.jpg");
    testing::writeBytes(path, encodePhoto(c, tiledPhoto(c.width, c.height, c.reduction)));
    const CopyPlan plan = planScreeningCopy({c.width, c.height, false, true});
    ASSERT_EQ(plan.reduction, c.reduction);

    const auto copy = makeScreeningCopy(path.string());
    ASSERT_TRUE(copy) << copy.error().message;
    const DecodedJpeg decoded = decodeWithLibjpeg(*copy);
    ASSERT_EQ(decoded.width, plan.size.width);
    ASSERT_EQ(decoded.height, plan.size.height);
    EXPECT_GE(std::max(decoded.width, decoded.height), kReducedCopyLongSide);
    EXPECT_GE(std::min(decoded.width, decoded.height), kServiceMinSide);

    RgbRows reference;
    AreaScaler scaler([&](ImageHeader) { return plan.size; }, reference);
    auto input = InputFile::open(path.string(), kSourceFileErrors);
    ASSERT_TRUE(input);
    ASSERT_TRUE(decodeImage(input->stream(), scaler));
    ASSERT_EQ(reference.rgb.size(), decoded.rgb.size());
    EXPECT_GE(psnr(decoded.rgb, reference.rgb), 30.0) << c.name;
  }
}

}  // namespace
}  // namespace imaging
