/*
 * Checks AreaScaler, the axisWeights tables and screeningCopySize against separately worked
 * results. A synthetic picture from pixelAt is pushed by decodeInto through start, wantsRow,
 * columns and putRow, and the finished RGB rows collect in Rows. The same pixel formula feeds
 * reference, which computes an output pixel in floating point, so both sides see one picture.
 * Another test decodes real PNG files twice, with and without stored rows, and requires equal
 * output.
 */
#include "imaging/area_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/input_file.h"
#include "imaging/image_decoder.h"
#include "imaging/image_error.h"
#include "imaging/screening_copy.h"
#include "png_fixture.h"
#include "support/temp_dir.h"

namespace imaging {
namespace {

// Keeps the announced size and a copy of each row, so a test can compare them after the scaler has
// finished.
struct Rows final : RgbRowWriter {
  Status begin(ImageHeader s) override {
    size = s;
    return {};
  }
  void writeRow(std::span<const std::uint8_t> rgb) override {
    rows.emplace_back(rgb.begin(), rgb.end());
  }
  ImageHeader size;
  std::vector<std::vector<std::uint8_t>> rows;
};

// A premultiplied picture whose every pixel differs, with alpha from transparent to opaque.
Rgba16 pixelAt(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t a = (x * 7919 + y * 104729) % 65536;
  // Scaling by alpha keeps each channel at or below it, as premultiplied colour requires. The
  // largest product, 65535 * 65535, still fits 32 bits. At pixel (1, 0) alpha is 7919 and red is
  // 40503 * 7919 / 65535 = 4894.
  auto channel = [a](std::uint32_t v) { return static_cast<std::uint16_t>(v % 65536 * a / 65535); };
  return {channel(x * 40503 + y * 11), channel(y * 30011 + x * 3), channel((x + y) * 21011),
          static_cast<std::uint16_t>(a)};
}

// Feeds a picture to the sink the way a decoder does: the wanted rows in order, each with the
// columns the sink asks for.
Status decodeInto(PixelSink& sink, ImageHeader size) {
  // Comes first because the sink learns the picture's size here, and its wanted rows and columns
  // depend on that size. A refusal is handed back before any row is sent.
  if (auto started = sink.start(size); !started) return started;
  std::vector<Rgba16> row;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    if (!sink.wantsRow(y)) continue;
    row.clear();
    // The pixels follow the order of columns(), repeats included, so the index in the row is a
    // position in that list and not a source x.
    for (std::uint32_t x : sink.columns()) row.push_back(pixelAt(x, y));
    sink.putRow(y, row);
  }
  return {};
}

// Independent reference: the output pixel's rectangle in source coordinates, every source pixel
// weighted by the area it covers (shrinking), or the source pixel under its centre (enlarging),
// per axis, over white.
std::uint8_t reference(ImageHeader source, ImageHeader target, std::uint32_t ox, std::uint32_t oy,
                       int c) {
  // Gives the source indices, with their weights, that output o covers on one axis of s source and
  // t target pixels. The axes are handled apart, so one may be averaged while the other takes the
  // nearest pixel.
  auto span = [&](std::uint32_t o, std::uint32_t s, std::uint32_t t) {
    std::vector<std::pair<std::uint32_t, double>> covered;
    if (t > s || source.interlaced) {
      // Going from 2 to 5, output 1 has its centre at 1.5 * 2 / 5 = 0.6 and takes pixel 0; output
      // 2 lands on 1.0 and takes pixel 1.
      covered.push_back({static_cast<std::uint32_t>(std::floor((o + 0.5) * s / t)), 1.0});
      return covered;
    }
    // Going from 5 to 2, output 0 spans 0 to 2.5: pixels 0 and 1 weigh 1 each and pixel 2 weighs
    // 0.5.
    const double begin = double(o) * s / t, end = double(o + 1) * s / t;
    for (std::uint32_t i = static_cast<std::uint32_t>(begin); i < s && i < end; ++i) {
      const double overlap = std::min(end, i + 1.0) - std::max(begin, double(i));
      if (overlap > 0) covered.push_back({i, overlap});
    }
    return covered;
  };
  double sum = 0, total = 0;
  for (auto [x, wx] : span(ox, source.width, target.width)) {
    for (auto [y, wy] : span(oy, source.height, target.height)) {
      const Rgba16 p = pixelAt(x, y);
      // Colour is already multiplied by alpha, so laying it over white only adds the uncovered
      // part, 65535 - alpha. A fully transparent pixel gives 65535 in every channel.
      const double value = (c == 0 ? p.r : c == 1 ? p.g : p.b) + 65535.0 - p.a;
      sum += wx * wy * value;
      total += wx * wy;
    }
  }
  // Dividing by the total weight gives a 16-bit mean, and 257 is 65535 / 255, which brings it to 8
  // bits.
  return static_cast<std::uint8_t>(std::lround(sum / total / 257));
}

TEST(AreaScaler, AxisWeightsAreExactOverlapsWhenShrinkingAndNearestWhenEnlarging) {
  // The weights are whole numbers because a source pixel counts as 2 units, the target extent, and
  // an output as 5, the source extent. Output 0 takes 2 + 2 + 1 from pixels 0 to 2, and output 1
  // takes 1 + 2 + 2 from pixels 2 to 4, so the middle pixel is shared.
  const AxisWeights shrink = axisWeights(5, 2);
  EXPECT_EQ(shrink.first, (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(shrink.count, (std::vector<std::uint32_t>{3, 3}));
  EXPECT_EQ(shrink.weights, (std::vector<std::uint32_t>{2, 2, 1, 1, 2, 2}));

  const AxisWeights same = axisWeights(3, 3);
  EXPECT_EQ(same.first, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(same.weights, (std::vector<std::uint32_t>{3, 3, 3}));

  // When enlarging, an output has a single source pixel, which carries the full weight of 2, so
  // the sum is still the source extent.
  const AxisWeights enlarge = axisWeights(2, 5);
  EXPECT_EQ(enlarge.first, (std::vector<std::uint32_t>{0, 0, 1, 1, 1}));
  EXPECT_EQ(enlarge.weights, (std::vector<std::uint32_t>{2, 2, 2, 2, 2}));

  // Every output's weights sum to the source extent, however the ratio falls.
  for (auto [s, t] : {std::pair{16383u, 1920u}, {1921u, 1920u}, {10001u, 1920u}, {7u, 3u}}) {
    const AxisWeights axis = axisWeights(s, t);
    for (std::uint32_t o = 0; o < t; ++o) {
      std::uint64_t sum = 0;
      // The weights of all outputs lie in one flat array; offset[o] is where those of output o
      // begin.
      for (std::uint32_t k = 0; k < axis.count[o]; ++k) sum += axis.weights[axis.offset[o] + k];
      ASSERT_EQ(sum, s) << s << " to " << t << ", output " << o;
    }
    // The last output has to end exactly at the last source pixel, so none is dropped or read past
    // the edge.
    EXPECT_EQ(axis.first.back() + axis.count.back(), s);
  }
}

TEST(AreaScaler, EveryPixelMatchesTheAreaOrNearestReferenceOverWhite) {
  const struct {
    ImageHeader source, target;
  } cases[] = {
      {{7, 5}, {3, 2}},                                   // both axes averaged, fractional coverage
      {{5, 2}, {2, 1}},          {{9, 4}, {9, 4}},        // the same size: each pixel over white
      {{3, 2}, {7, 5}},                                   // both enlarged
      {{40, 3}, {16, 7}},                                 // one axis averaged, the other enlarged
      {{3, 40}, {7, 16}},        {{7, 5, true}, {3, 2}},  // interlaced: nearest samples only
      {{40, 30, true}, {16, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source.width) + "x" + std::to_string(c.source.height) + " to " +
                 std::to_string(c.target.width) + "x" + std::to_string(c.target.height));
    Rows out;
    // The callback ignores the source size and returns the target of the case, so these sizes do
    // not depend on screeningCopySize.
    AreaScaler scaler([&](ImageHeader) { return c.target; }, out);
    ASSERT_TRUE(decodeInto(scaler, c.source));
    EXPECT_EQ(out.size.width, c.target.width);
    EXPECT_EQ(out.size.height, c.target.height);
    // Stops the test on a wrong count, since the loops below index the rows.
    ASSERT_EQ(out.rows.size(), c.target.height);
    for (std::uint32_t y = 0; y < c.target.height; ++y) {
      ASSERT_EQ(out.rows[y].size(), std::size_t{c.target.width} * 3);
      for (std::uint32_t x = 0; x < c.target.width; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_EQ(out.rows[y][x * 3 + ch], reference(c.source, c.target, x, y, ch))
              << "pixel " << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}

TEST(AreaScaler, TransparentIsWhiteAndOpaqueKeepsItsColour) {
  Rows out;
  AreaScaler scaler([](ImageHeader) { return ImageHeader{1, 1}; }, out);
  ASSERT_TRUE(scaler.start({2, 1}));
  // Half transparent black, half opaque pure red (premultiplied): the average over white.
  const std::vector<Rgba16> row = {{0, 0, 0, 0}, {65535, 0, 0, 65535}};
  scaler.putRow(0, row);
  ASSERT_EQ(out.rows.size(), 1u);
  // Over white the two pixels are white and red. Red averages 65535, which is 255; green and blue
  // average 32767.5, and 32767.5 / 257 = 127.5 rounds up to 128.
  EXPECT_EQ(out.rows[0], (std::vector<std::uint8_t>{255, 128, 128}));
}

TEST(AreaScaler, AnInterlacedPictureIsAskedOnlyForTheNearestPixels) {
  Rows out;
  AreaScaler scaler([](ImageHeader) { return ImageHeader{1920, 1080}; }, out);
  ASSERT_TRUE(scaler.start({16000, 9000, true}));
  EXPECT_EQ(scaler.columns().size(), 1920u);
  std::uint32_t rows = 0;
  // The centres of neighbouring outputs lie 9000 / 1080 = 8.33 rows apart, so no two outputs share
  // a row and exactly 1080 rows are wanted.
  for (std::uint32_t y = 0; y < 9000; ++y) rows += scaler.wantsRow(y) ? 1 : 0;
  EXPECT_EQ(rows, 1080u);
}

TEST(AreaScaler, OnlyTheNearestRowsAndColumnsAreAskedForWhenEnlarging) {
  Rows out;
  AreaScaler scaler([](ImageHeader) { return ImageHeader{80, 80}; }, out);
  ASSERT_TRUE(scaler.start({40, 10}));
  // 40 -> 80 wide: each column twice; 10 -> 80 high: each row eight times, all rows wanted.
  EXPECT_EQ(scaler.columns().size(), 80u);
  EXPECT_EQ(scaler.columns()[0], 0u);
  // The centre of the last output is at 79.5 * 40 / 80 = 39.75, which is in column 39.
  EXPECT_EQ(scaler.columns()[79], 39u);
  for (std::uint32_t y = 0; y < 10; ++y) EXPECT_TRUE(scaler.wantsRow(y));

  // One source row serves all three output rows here, so it must be wanted although it is the only
  // one.
  AreaScaler sparse([](ImageHeader) { return ImageHeader{3, 3}; }, out);
  ASSERT_TRUE(sparse.start({1, 1}));
  EXPECT_TRUE(sparse.wantsRow(0));
}

// The scaler as a decoder sees a sink that takes no stored rows: every row as Rgba16.
class WithoutStoredRows final : public PixelSink {
 public:
  explicit WithoutStoredRows(AreaScaler& scaler) : scaler_(scaler) {}
  Status start(ImageHeader header) override {
    // With the flag cleared the scaler is told of no stored RGB rows. The header is a copy, so the
    // caller's stays unchanged. This class does not forward rgbRows() either, which leaves putRow
    // as the path for pixels.
    header.opaqueRgb8 = false;
    return scaler_.start(header);
  }
  bool wantsRow(std::uint32_t y) const override { return scaler_.wantsRow(y); }
  std::span<const std::uint32_t> columns() const override { return scaler_.columns(); }
  void putRow(std::uint32_t y, std::span<const Rgba16> pixels) override {
    scaler_.putRow(y, pixels);
  }

 private:
  AreaScaler& scaler_;
};

TEST(AreaScaler, TakesAnOpaqueRgbPngsStoredRowsWithTheSameResult) {
  TempDir dir;
  const struct {
    std::uint32_t width, height;
    ImageHeader target;
    bool stored;  // whether the scaler takes the stored rows
  } cases[] = {
      {37, 23, {10, 7}, true},  {300, 5, {7, 1}, true},    {64, 48, {64, 48}, true},
      {41, 97, {40, 13}, true}, {50, 40, {17, 80}, false},  // enlarged rows: nearest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    testing::PngFixture fixture;
    fixture.width = c.width;
    fixture.height = c.height;
    // Colour type 2 is RGB without alpha in PNG. The alpha of pixelAt therefore serves below
    // merely as a varying third sample, and the shift by 8 keeps the high byte of each value.
    fixture.colorType = 2;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const Rgba16 p = pixelAt(x, y);
        fixture.samples.insert(fixture.samples.end(), {static_cast<std::uint16_t>(p.r >> 8),
                                                       static_cast<std::uint16_t>(p.g >> 8),
                                                       static_cast<std::uint16_t>(p.a >> 8)});
      }
    }
    const auto path = dir.path("rgb.png");
    testing::writeBytes(path, testing::encodeWithLibpng(fixture));
    Rows stored, converted;
    AreaScaler storedScaler([&](ImageHeader) { return c.target; }, stored);
    AreaScaler convertedScaler([&](ImageHeader) { return c.target; }, converted);
    WithoutStoredRows withoutStored(convertedScaler);
    for (PixelSink* sink :
         {static_cast<PixelSink*>(&storedScaler), static_cast<PixelSink*>(&withoutStored)}) {
      // Opened anew for each sink, since decoding reads the stream through.
      auto input = InputFile::open(path, kSourceFileErrors);
      ASSERT_TRUE(input);
      ASSERT_TRUE(decodeImage(input->stream(), *sink));
    }
    // Shows that the two runs really took different paths; without it, equal rows could come from
    // two converted runs. Going from 40 to 80 rows is the case where the scaler offers no place
    // for stored rows.
    EXPECT_EQ(storedScaler.rgbRows() != nullptr, c.stored);
    ASSERT_EQ(stored.rows.size(), c.target.height);
    EXPECT_EQ(stored.rows, converted.rows);
  }
}

TEST(ScreeningCopySize, KeepsTheAspectWithinTheBoundsAndStretchesOnlyWhenItMust) {
  const struct {
    ImageHeader source, copy;
  } cases[] = {
      {{4000, 3000}, {1920, 1440}},
      {{3000, 4000}, {1440, 1920}},
      {{1920, 1080}, {1920, 1080}},  // within the bounds: its own size
      {{1000, 80}, {1000, 80}},
      {{100, 100}, {100, 100}},
      {{10001, 10001}, {1920, 1920}},
      {{16383, 16383}, {1920, 1920}},
      {{12000, 7000}, {1920, 1120}},
      {{5000, 333}, {1920, 128}},  // 127.87 rounds up
      {{50, 50}, {80, 80}},        // enlarged
      {{79, 1000}, {80, 1013}},
      {{50, 100}, {80, 160}},
      {{2000, 30}, {1920, 80}},  // 66.7 : 1 fits both bounds only stretched
      {{12000, 100}, {1920, 80}},
      {{1, 65535}, {80, 1920}},
      {{1921, 80}, {1920, 80}},  // 79.96 rounds to 80: kept
      {{1920, 79}, {1920, 80}},
      {{16383, 16383, true}, {1200, 1200}},  // interlaced: at most 1200
      {{4000, 3000, true}, {1200, 900}},
      {{1920, 1080, true}, {1200, 675}},
      {{12000, 100, true}, {1200, 80}},
      {{50, 50, true}, {80, 80}},
  };
  for (const auto& c : cases) {
    const ImageHeader copy = screeningCopySize(c.source);
    EXPECT_EQ(copy.width, c.copy.width) << c.source.width << "x" << c.source.height;
    EXPECT_EQ(copy.height, c.copy.height) << c.source.width << "x" << c.source.height;
  }
}

}  // namespace
}  // namespace imaging
