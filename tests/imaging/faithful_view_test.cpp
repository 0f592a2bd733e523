#include "imaging/faithful_view.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/image_decoder.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/screening_copy.h"
#include "imaging/thumbnail_maker.h"
#include "imaging/view_departure.h"
#include "png_fixture.h"

namespace imaging {
namespace {

using testing::PngFixture;
using Bytes = std::vector<std::uint8_t>;
using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File openBytes(const Bytes& bytes) {
  return File(fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb"), &std::fclose);
}

// For one axis of `extent` pixels given as samples of `reduction` pixels each, the weight of every
// sample in each of the view's samples along it, by the definition: where the thumbnail shrinks
// the axis, 50 cells, each of which shares with each sample the length of their overlap with its
// box [c E / 50, (c + 1) E / 50); where it enlarges it, the thumbnail's 400 pixels, each the
// pixel under its centre.
std::vector<std::vector<std::pair<std::uint32_t, double>>> referenceWeights(
    std::uint32_t extent, std::uint32_t reduction) {
  if (extent < kThumbnailSize) {
    std::vector<std::vector<std::pair<std::uint32_t, double>>> outputs(kThumbnailSize);
    for (std::uint32_t o = 0; o < kThumbnailSize; ++o) {
      const auto pixel = static_cast<std::uint32_t>((2.0 * o + 1) * extent / (2 * kThumbnailSize));
      outputs[o].push_back({pixel / reduction, 1.0});
    }
    return outputs;
  }
  std::vector<std::vector<std::pair<std::uint32_t, double>>> outputs(kViewCells);
  const double box = static_cast<double>(extent) / kViewCells;
  for (std::uint32_t o = 0; o < kViewCells; ++o) {
    const double lo = o * box;
    const double hi = lo + box;
    for (auto s = static_cast<std::uint32_t>(lo / reduction);
         s * reduction < hi && s * reduction < extent; ++s) {
      const double begin = std::max(lo, static_cast<double>(s * reduction));
      const double end =
          std::min({hi, static_cast<double>((s + 1) * reduction), static_cast<double>(extent)});
      if (end > begin) outputs[o].push_back({s, (end - begin) / box});
    }
  }
  return outputs;
}

// The view by the definition, from samples of `reduction` pixels already taken over white (three
// doubles per sample, row-major, `width` samples a row).
std::vector<double> referenceView(const std::vector<double>& overWhite, std::uint32_t samplesWide,
                                  ImageHeader size, std::uint32_t reduction) {
  const auto across = referenceWeights(size.width, reduction);
  const auto down = referenceWeights(size.height, reduction);
  std::vector<double> view(across.size() * down.size() * 3, 0.0);
  for (std::size_t oy = 0; oy < down.size(); ++oy) {
    for (std::size_t ox = 0; ox < across.size(); ++ox) {
      double* out = &view[(oy * across.size() + ox) * 3];
      for (const auto& [sy, wy] : down[oy]) {
        for (const auto& [sx, wx] : across[ox]) {
          const double* in = &overWhite[(std::size_t{sy} * samplesWide + sx) * 3];
          for (int c = 0; c < 3; ++c) out[c] += wy * wx * in[c];
        }
      }
    }
  }
  return view;
}

// The largest difference between the view made and the reference, in 8-bit levels.
double largestDifference(const FaithfulView& view, const std::vector<double>& reference) {
  if (view.rgb().size() != reference.size()) return 256;
  double worst = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    worst = std::max(worst, std::abs(view.rgb()[i] - reference[i]));
  }
  return worst;
}

// Random 8-bit RGBA pixels with straight alpha (opaque when `opaque`), and the same over white.
struct Pixels {
  std::vector<std::uint8_t> rgba;
  std::vector<double> overWhite;
};

Pixels randomPixels(std::uint32_t width, std::uint32_t height, bool opaque, unsigned seed) {
  std::mt19937 random(seed);
  Pixels pixels;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    auto byte = [&random] { return static_cast<std::uint8_t>(random()); };
    const std::uint8_t r = byte(), g = byte(), b = byte();
    const std::uint8_t a = opaque ? 255 : byte();
    pixels.rgba.insert(pixels.rgba.end(), {r, g, b, a});
    for (std::uint8_t c : {r, g, b}) pixels.overWhite.push_back(c * a / 255.0 + 255.0 - a);
  }
  return pixels;
}

TEST(FaithfulView, AveragesTheSourceBoxOfEachPixelWhateverTheDecoderHandsIt) {
  const struct {
    const char* name;
    std::uint32_t width, height;
    bool opaque, interlaced;
  } cases[] = {
      {"opaque RGB, its rows as stored", 1003, 517, true, false},
      {"RGBA pixels", 617, 450, false, false},
      {"enlarged across, shrunk down", 250, 900, true, false},
      {"enlarged both ways: the thumbnail's own pixels", 120, 90, false, false},
      {"interlaced within the bound", 700, 450, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels pixels = randomPixels(c.width, c.height, c.opaque, c.width);
    PngFixture fixture = testing::rgbaPicture(c.width, c.height, pixels.rgba);
    if (c.opaque) {
      fixture.colorType = PNG_COLOR_TYPE_RGB;
      fixture.samples.clear();
      for (std::size_t i = 0; i < pixels.rgba.size(); ++i) {
        if (i % 4 != 3) fixture.samples.push_back(pixels.rgba[i]);
      }
    }
    fixture.interlaced = c.interlaced;
    const Bytes png = testing::encodeWithLibpng(fixture);
    FaithfulView view;
    File file = openBytes(png);
    ASSERT_TRUE(decodeImage(file.get(), view));
    ASSERT_TRUE(view.made());
    // A premultiplied 16-bit channel rounds once on its way to the view's 8 bits.
    EXPECT_LE(
        largestDifference(view, referenceView(pixels.overWhite, c.width, {c.width, c.height}, 1)),
        1.0);
  }
}

TEST(FaithfulView, AveragesBlockMeansByThePixelsEachCovers) {
  const struct {
    std::uint32_t width, height, reduction;
  } cases[] = {
      {5003, 3301, 8},  // fewer than eight samples a box, partial blocks at the edges
      {1000, 700, 8},   // fewer samples than the view's pixels: boxes within one or across two
      {2500, 3999, 4},
      {300, 2000, 2},  // enlarged across
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " by " +
                 std::to_string(c.reduction));
    const std::uint32_t wide = (c.width + c.reduction - 1) / c.reduction;
    const std::uint32_t high = (c.height + c.reduction - 1) / c.reduction;
    FaithfulView view;
    ASSERT_TRUE(view.start({c.width, c.height, false, true}, c.reduction));
    BlockMeanSink* means = view.blockMeans();
    ASSERT_NE(means, nullptr);
    EXPECT_EQ(means->reduction(), c.reduction);
    EXPECT_TRUE(view.columns().empty());
    std::mt19937 random(c.width);
    std::vector<double> overWhite;
    std::vector<Rgba16> row(wide);
    for (std::uint32_t y = 0; y < high; ++y) {
      for (Rgba16& mean : row) {
        mean = {static_cast<std::uint16_t>(random() % 256 * 257),
                static_cast<std::uint16_t>(random() % 256 * 257),
                static_cast<std::uint16_t>(random() % 256 * 257), 65535};
        for (std::uint16_t channel : {mean.r, mean.g, mean.b}) overWhite.push_back(channel / 257);
      }
      means->putMeanRow(y, row);
    }
    ASSERT_TRUE(view.made());
    EXPECT_LE(
        largestDifference(view, referenceView(overWhite, wide, {c.width, c.height}, c.reduction)),
        0.5 + 1e-9);
  }
}

TEST(FaithfulView, IsNotMadeForWhatItCannotAverage) {
  FaithfulView view;
  const Status empty = view.start({64, 0, false, true}, 8);
  ASSERT_FALSE(empty);
  EXPECT_FALSE(view.made());
  // An interlaced picture's pixels are all held by the decoder until its last pass.
  const Status interlaced = view.start({2000, 1001, true}, 1);
  ASSERT_FALSE(interlaced);
  EXPECT_EQ(interlaced.error().message,
            "image: an interlaced picture of 2000x1001 pixels is too large to average");
  EXPECT_FALSE(view.made());
  EXPECT_FALSE(view.wantsRow(0));
  EXPECT_EQ(view.blockMeans(), nullptr);
}

// --- The departure --------------------------------------------------------------------------

constexpr std::size_t kPixels = std::size_t{kThumbnailSize} * kThumbnailSize;
constexpr ImageHeader kWhole{kThumbnailSize, kThumbnailSize};

TEST(ThumbnailDeparture, ScoresTheWorstTileOverWhite) {
  const std::vector<std::uint8_t> gray(kPixels * 3, 100);
  std::vector<std::uint8_t> opaqueGray(kPixels * 4, 100);
  for (std::size_t i = 3; i < opaqueGray.size(); i += 4) opaqueGray[i] = 255;
  EXPECT_EQ(thumbnailDeparture(opaqueGray, gray, kWhole), 0.0);

  // A transparent thumbnail is white over white.
  EXPECT_EQ(thumbnailDeparture(std::vector<std::uint8_t>(kPixels * 4, 0),
                               std::vector<std::uint8_t>(kPixels * 3, 255), kWhole),
            0.0);

  // One channel 30 levels off everywhere: a third of 30 in every tile.
  std::vector<std::uint8_t> redder = opaqueGray;
  for (std::size_t i = 0; i < redder.size(); i += 4) redder[i] = 130;
  EXPECT_DOUBLE_EQ(thumbnailDeparture(redder, gray, kWhole), 10.0);

  // Cells that keep their means score nothing, whatever their pixels: the thumbnail's one sample
  // per box is not expected to be the box's mean.
  std::vector<std::uint8_t> checked = opaqueGray;
  for (std::uint32_t y = 0; y < kThumbnailSize; ++y) {
    for (std::uint32_t x = 0; x < kThumbnailSize; ++x) {
      const std::uint8_t v = (x + y) % 2 == 0 ? 40 : 160;
      for (int c = 0; c < 3; ++c) checked[(std::size_t{y} * kThumbnailSize + x) * 4 + c] = v;
    }
  }
  EXPECT_EQ(thumbnailDeparture(checked, gray, kWhole), 0.0);

  // A view of one sample per cell along an axis counts each sample for the cell's pixels.
  for (ImageHeader size : {ImageHeader{kViewCells, kViewCells}, ImageHeader{kViewCells, 400},
                           ImageHeader{400, kViewCells}}) {
    std::vector<std::uint8_t> cells(std::size_t{size.width} * size.height * 3, 100);
    EXPECT_EQ(thumbnailDeparture(checked, cells, size), 0.0);
    cells[0] = 164;  // the top left cell's red 64 levels off (or an eighth of it, 8 of 64)
    const double off = 64.0 * 400 / size.width * 400 / size.height / 64 / 300;
    EXPECT_DOUBLE_EQ(thumbnailDeparture(checked, cells, size), off);
  }
  // A view of another size is no view of this thumbnail.
  EXPECT_EQ(thumbnailDeparture(checked, gray, {400, 399}), 255.0);
}

TEST(ThumbnailDeparture, CountsAReplacedPartAsMuchAsTheWhole) {
  const std::vector<std::uint8_t> gray(kPixels * 3, 100);
  // A square of 200 x 200 thumbnail pixels 90 levels lighter, at each corner and in the middle.
  for (std::uint32_t left : {0u, 100u, 200u}) {
    for (std::uint32_t top : {0u, 120u, 200u}) {
      std::vector<std::uint8_t> thumbnail(kPixels * 4, 100);
      for (std::size_t i = 3; i < thumbnail.size(); i += 4) thumbnail[i] = 255;
      for (std::uint32_t y = top; y < top + 200; ++y) {
        for (std::uint32_t x = left; x < left + 200; ++x) {
          for (int c = 0; c < 3; ++c)
            thumbnail[(std::size_t{y} * kThumbnailSize + x) * 4 + c] = 190;
        }
      }
      EXPECT_DOUBLE_EQ(thumbnailDeparture(thumbnail, gray, kWhole), 90.0) << left << ", " << top;
    }
  }
}

// --- Through the maker -----------------------------------------------------------------------

// An opaque RGB picture whose pixels are `decoy` except those the thumbnail samples within the
// `part` of it (a fraction of each axis, from the top left), which are `target`.
Bytes camouflaged(
    std::uint32_t width, std::uint32_t height, double part,
    const std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)>& decoy,
    const std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)>& target) {
  auto sampled = [](std::uint32_t extent, double fraction) {
    std::vector<bool> at(extent, false);
    for (std::uint32_t d = 0; d < kThumbnailSize * fraction; ++d) {
      at[(2 * std::uint64_t{d} + 1) * extent / (2 * kThumbnailSize)] = true;
    }
    return at;
  };
  const std::vector<bool> columns = sampled(width, part);
  const std::vector<bool> rows = sampled(height, part);
  PngFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.colorType = PNG_COLOR_TYPE_RGB;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto rgb = rows[y] && columns[x] ? target(x, y) : decoy(x, y);
      fixture.samples.insert(fixture.samples.end(), rgb.begin(), rgb.end());
    }
  }
  return testing::encodeWithLibpng(fixture);
}

TEST(ThumbnailMakerDeparture, TellsASampledPictureFromTheWholeAndNaturalOnesFromIt) {
  // A sky-to-grass decoy with noise, and an orange disc on dark blue as the target.
  std::mt19937 random(5);
  std::vector<std::uint8_t> noise(1400 * 1400);
  for (auto& n : noise) n = static_cast<std::uint8_t>(random() % 48);
  auto decoy = [&](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 3> {
    const std::uint8_t n = noise[(y % 1400) * 1400 + x % 1400];
    if (y < 600)
      return {static_cast<std::uint8_t>(90 + n), static_cast<std::uint8_t>(150 + n), 230};
    return {static_cast<std::uint8_t>(40 + n), static_cast<std::uint8_t>(140 + n / 2), 40};
  };
  auto target = [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 3> {
    const double dx = x / 1200.0 - 0.5, dy = y / 1200.0 - 0.5;
    if (dx * dx + dy * dy < 0.09) return {240, 140, 30};
    return {20, 20, 80};
  };
  const struct {
    const char* name;
    Bytes picture;
    bool departs;
  } cases[] = {
      {"the decoy alone", camouflaged(1200, 1200, 0, decoy, target), false},
      {"the target at every sampled pixel", camouflaged(1200, 1200, 1, decoy, target), true},
      {"the target in a quarter of the thumbnail", camouflaged(1200, 1200, 0.5, decoy, target),
       true},
      {"wide: the target where a 5 x 2 box is sampled", camouflaged(2000, 800, 1, decoy, target),
       true},
  };
  ThumbnailMaker maker;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    File file = openBytes(c.picture);
    ASSERT_TRUE(maker.decode(file.get(), nullptr, {}));
    ASSERT_TRUE(maker.departure().has_value());
    EXPECT_EQ(maker.thumbnailDeparts(), c.departs) << *maker.departure();
  }
}

// The view a JPEG's decoding makes is the same whether a screening copy that is not wanted goes
// beside it or not: such a copy takes nothing from the decoding, so the view still takes block
// means rather than having every pixel decoded for it.
TEST(ThumbnailMakerDeparture, IsTheSameBesideACopyThatIsNotWanted) {
  JpegEncoder encoder(90);
  ASSERT_TRUE(encoder.begin({1000, 900}));
  std::mt19937 random(3);
  std::vector<std::uint8_t> row(1000 * 3);
  for (std::uint32_t y = 0; y < 900; ++y) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      row[i] = static_cast<std::uint8_t>((i / 3 + y) % 256 / 2 + random() % 128);
    }
    encoder.writeRow(row);
  }
  const Result<std::string> jpeg = encoder.finish();
  ASSERT_TRUE(jpeg);
  const Bytes file(jpeg->begin(), jpeg->end());
  ThumbnailMaker maker;
  File alone = openBytes(file);
  ASSERT_TRUE(maker.decode(alone.get(), nullptr, {}));
  const std::optional<double> departure = maker.departure();
  ASSERT_TRUE(departure.has_value());
  ScreeningCopySink unwanted([](ImageHeader) { return false; });
  File beside = openBytes(file);
  ASSERT_TRUE(maker.decode(beside.get(), &unwanted, {}));
  EXPECT_EQ(maker.departure(), departure);
  // Taken from the pixels, the view of this noisy picture is another.
  ScreeningCopySink wanted([](ImageHeader) { return true; });
  File withCopy = openBytes(file);
  ASSERT_TRUE(maker.decode(withCopy.get(), &wanted, {}));
  EXPECT_NE(maker.departure(), departure);
}

}  // namespace
}  // namespace imaging
