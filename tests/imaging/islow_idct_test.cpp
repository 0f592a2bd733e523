// The direct inverse DCT against libjpeg-turbo's own: block by block for every kernel this
// machine runs (against the IDCT jpeg_start_decompress installs, and against the decoder's port
// of its portable C form, which must equal that form on every block), and through the decoder
// against libjpeg's raw samples of whole pictures. ctest runs this file again with libjpeg forced
// to its SSE2 and its C forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "imaging/islow_kernels.h"
#include "imaging/jpeg_colour.h"
#include "jpeg_fixture.h"
#include "libjpeg_islow.h"

namespace {

using imaging::jpeg::WantedSamples;
using imaging::jpeg::islow::Kernel;
using islowtest::Block;
using islowtest::libjpegRunsItsCForm;
using islowtest::Samples;
using jpegtest::RecordingSink;

// TEST_DATA_DIR comes from the build, and the trailing slash lets a test append a bare file name.
const std::string kDataJpeg = std::string(TEST_DATA_DIR) + "/jpeg/";

// What one kernel gives for one block and mask, beside libjpeg's installed form and the port of
// its C form.
struct Outcome {
  // What the kernel returned. False means it refused the block, and then the samples in direct
  // carry no meaning.
  bool accepted = false;
  Samples direct{};
  Samples installed{};
  Samples reference{};
};

// A block as a file can carry it: coefficients of at most 15 bits.
Block storable(Block block) {
  for (auto& c : block) c = std::max<std::int16_t>(c, -islowtest::kMaxCoefficient);
  return block;
}

Outcome runBoth(const Kernel& kernel, const Block& given, const Block& multipliers,
                WantedSamples wanted) {
  const Block coefficients = storable(given);
  Outcome outcome;
  auto limits = imaging::jpeg::dequantisationLimits(multipliers);
  std::array<std::uint8_t*, 8> rows{};
  for (int y = 0; y < 8; ++y) rows[y] = outcome.direct[y].data();
  outcome.accepted =
      kernel.run({coefficients.data(), multipliers.data(), &limits}, wanted, rows.data(), 0);
  outcome.installed = islowtest::libjpegIslow(coefficients, multipliers);
  for (int y = 0; y < 8; ++y) rows[y] = outcome.reference[y].data();
  imaging::jpeg::islowReferenceSamples({coefficients.data(), multipliers.data(), &limits},
                                       {0xff, 0xff}, rows.data(), 0);
  return outcome;
}

// Every wanted sample of an accepted block is libjpeg's; returns a description of the first
// that is not.
std::string mismatch(const Outcome& outcome, WantedSamples wanted) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (!(wanted.rows >> y & 1) || !(wanted.columns >> x & 1)) continue;
      int direct = outcome.direct[y][x];
      if (direct != outcome.installed[y][x] || direct != outcome.reference[y][x]) {
        return "sample (" + std::to_string(x) + ", " + std::to_string(y) + "): direct " +
               std::to_string(direct) + ", installed " + std::to_string(outcome.installed[y][x]) +
               ", C form's port " + std::to_string(outcome.reference[y][x]);
      }
    }
  }
  return {};
}

// Draws from 1 to 255, not 0, so that at least one row and one column is wanted and an accepted
// block has something to compare.
WantedSamples randomMask(std::mt19937& random) {
  auto bits = [&] {
    return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 255)(random));
  };
  // A braced list is evaluated from left to right, so the two draws have a fixed order and a seed
  // gives the same masks again.
  return {bits(), bits()};
}

// Block generators, each a kind of input the kernels must get right or refuse.
using Generator = Block (*)(std::mt19937&);

Block photographLike(std::mt19937& random) {
  Block block{};
  block[0] = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-128, 127)(random));
  for (int i = 1; i < 64; ++i) {
    int frequency = i / 8 + i % 8;
    if (std::uniform_int_distribution<int>(0, frequency)(random) != 0) continue;
    int spread = 24 / frequency + 1;
    block[i] =
        static_cast<std::int16_t>(std::uniform_int_distribution<int>(-spread, spread)(random));
  }
  return block;
}

// Dense coefficients of one magnitude bound.
template <int Bound>
Block dense(std::mt19937& random) {
  // All 64 positions are drawn from the full range, so many large terms add up in the transform.
  // With unit multipliers Bound is also the limit of the dequantised values.
  Block block{};
  for (auto& c : block) {
    c = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-Bound, Bound)(random));
  }
  return block;
}

// Anything a corrupt file can hold, -32768 and 32767 included.
Block anyCoefficients(std::mt19937& random) {
  Block block{};
  for (auto& c : block) {
    int kind = std::uniform_int_distribution<int>(0, 3)(random);
    c = static_cast<std::int16_t>(
        kind == 0   ? 0
        : kind == 1 ? (std::uniform_int_distribution<int>(0, 1)(random) ? 32767 : -32768)
                    : std::uniform_int_distribution<int>(-32768, 32767)(random));
  }
  return block;
}

// With multipliers of 1 the coefficients are the dequantised values themselves. The unused
// parameter is there to match Generator.
Block unitMultipliers(std::mt19937&) {
  Block multipliers;
  multipliers.fill(1);
  return multipliers;
}

// The luminance table of ITU-T T.81 Annex K scaled to quality 75 or 95, in natural order.
Block photographMultipliers(std::mt19937& random) {
  constexpr Block kAnnexK = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  int scale = std::uniform_int_distribution<int>(0, 1)(random) ? 50 : 10;  // percent
  Block multipliers;
  for (std::size_t i = 0; i < 64; ++i) {
    multipliers[i] = static_cast<std::int16_t>(std::max(1, (kAnnexK[i] * scale + 50) / 100));
  }
  return multipliers;
}

// Covers the nonzero values of an 8-bit table. With coefficients up to 1023 a product can reach
// 1023 * 255 = 260865, far beyond 16 bits, so refusals are expected.
Block baselineMultipliers(std::mt19937& random) {
  Block multipliers;
  for (auto& q : multipliers) {
    q = static_cast<std::int16_t>(std::uniform_int_distribution<int>(1, 255)(random));
  }
  return multipliers;
}

// 16-bit tables of extended frames, read by libjpeg as signed shorts: zero, 32767, -32768.
Block anyMultipliers(std::mt19937& random) {
  Block multipliers;
  for (auto& q : multipliers) {
    q = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(random));
    // A uniform 16-bit draw is zero about once in 65536, so one multiplier in eight is forced to
    // zero to make that case common.
    if (std::uniform_int_distribution<int>(0, 7)(random) == 0) q = 0;
  }
  return multipliers;
}

// One row of the test table: the name for failure messages, and the two generators, called for
// each block with coefficients first.
struct Case {
  const char* name;
  Generator coefficients;
  Generator multipliers;
  // Keeps a kernel from passing by refusing everything. 2000 allows no refusal at all, and 0
  // accepts any number of them.
  int minimumAccepted;  // of 2000 blocks
};

// The parameter is the kernel under test, so each test below runs once for every kernel in the
// suite's list.
class IslowKernels : public testing::TestWithParam<Kernel> {};

TEST_P(IslowKernels, GiveLibjpegsSamplesOrRefuseTheBlock) {
  const Case cases[] = {
      {"photograph-like", &photographLike, &photographMultipliers, 2000},
      {"dense, small", &dense<127>, &unitMultipliers, 1000},
      {"dense, up to the largest dequantised value", &dense<8191>, &unitMultipliers, 0},
      {"dense, baseline tables", &dense<1023>, &baselineMultipliers, 0},
      {"corrupt coefficients, any table", &anyCoefficients, &anyMultipliers, 0},
      {"photograph-like, any table", &photographLike, &anyMultipliers, 0},
  };
  std::mt19937 random(11);
  for (const Case& c : cases) {
    int accepted = 0;
    for (int n = 0; n < 2000; ++n) {
      Block coefficients = c.coefficients(random);
      Block multipliers = c.multipliers(random);
      WantedSamples wanted = randomMask(random);
      Outcome outcome = runBoth(GetParam(), coefficients, multipliers, wanted);
      if (libjpegRunsItsCForm()) {
        // The blocks the kernels refuse go to the port: it must be the C form everywhere.
        ASSERT_EQ(outcome.reference, outcome.installed) << c.name << ", block " << n;
      }
      if (!outcome.accepted) continue;
      ++accepted;
      std::string wrong = mismatch(outcome, wanted);
      ASSERT_TRUE(wrong.empty()) << c.name << ", block " << n << ": " << wrong;
    }
    EXPECT_GE(accepted, c.minimumAccepted) << c.name;
  }
}

// A flat block's value is DC / 8 rounded, its pass-1 value DC * 4: the range limit clamps
// beyond [-128, 127] around the centre, the C form's table only within [-512, 511] (beyond it
// wraps), and pass-1 values beyond 16383 are refused before that.
TEST_P(IslowKernels, ClampLikeLibjpegUpToTheEdgeOfItsRangeLimitTable) {
  struct Flat {
    int dequantisedDc;
    bool accepted;
  };
  const Flat flats[] = {{-4100, false}, {-4096, false}, {-4095, true}, {-1032, true}, {-1024, true},
                        {-1020, true},  {0, true},      {1016, true},  {1020, true},  {1024, true},
                        {4091, true},   {4092, false},  {8191, false}};
  for (const Flat& flat : flats) {
    Block coefficients{};
    coefficients[0] = static_cast<std::int16_t>(flat.dequantisedDc);
    Block multipliers;
    multipliers.fill(1);
    WantedSamples wanted{0xff, 0xff};
    Outcome outcome = runBoth(GetParam(), coefficients, multipliers, wanted);
    EXPECT_EQ(outcome.accepted, flat.accepted) << flat.dequantisedDc;
    if (libjpegRunsItsCForm()) {
      EXPECT_EQ(outcome.reference, outcome.installed) << flat.dequantisedDc;
    }
    if (outcome.accepted) {
      EXPECT_EQ(mismatch(outcome, wanted), "") << flat.dequantisedDc;
    }
  }
}

// begin() and end() come from two separate calls, so availableKernels() has to hand out the same
// lasting range both times. Kernel names become part of the test names and may hold only what
// GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(OnThisMachine, IslowKernels,
                         testing::ValuesIn(imaging::jpeg::islow::availableKernels().begin(),
                                           imaging::jpeg::islow::availableKernels().end()),
                         [](const auto& kernel) { return std::string(kernel.param.name); });

// --- Whole pictures through the decoder ---------------------------------------------------

// libjpeg's raw samples of every component (jpeg_read_raw_data with the islow IDCT), and the
// colour model the decoder picks.
struct RawPlanes {
  std::uint32_t width = 0, height = 0;
  imaging::jpeg::ColourModel model{};
  // The largest sampling factors of the components. A component's own factor over these maps
  // picture coordinates to its samples.
  int maxH = 1, maxV = 1;
  struct Plane {
    int h = 1, v = 1;
    // Samples from one line to the next: whole blocks, so it can exceed the component's width.
    std::size_t stride = 0;
    std::vector<std::uint8_t> samples;
  };
  std::vector<Plane> planes;
};

RawPlanes libjpegRaw(const jpegtest::Bytes& file) {
  jpegtest::LibjpegReader reader(file);
  jpeg_decompress_struct& d = reader.cinfo;
  d.raw_data_out = TRUE;
  d.out_color_space = d.jpeg_color_space;
  d.do_fancy_upsampling = FALSE;
  d.do_block_smoothing = FALSE;
  d.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d);
  RawPlanes raw;
  raw.width = d.image_width;
  raw.height = d.image_height;
  raw.maxH = d.max_h_samp_factor;
  raw.maxV = d.max_v_samp_factor;
  std::vector<std::uint8_t> ids;
  for (int c = 0; c < d.num_components; ++c) {
    ids.push_back(static_cast<std::uint8_t>(d.comp_info[c].component_id));
  }
  raw.model = *imaging::jpeg::chooseColourModel(
      {ids, d.saw_JFIF_marker != 0, d.saw_Adobe_marker != 0, d.Adobe_transform});
  std::size_t iMcuRows = (d.image_height + d.max_v_samp_factor * 8 - 1) / (d.max_v_samp_factor * 8);
  for (int c = 0; c < d.num_components; ++c) {
    const jpeg_component_info& info = d.comp_info[c];
    RawPlanes::Plane plane{
        info.h_samp_factor, info.v_samp_factor, std::size_t{info.width_in_blocks} * 8, {}};
    plane.samples.resize(plane.stride * iMcuRows * info.v_samp_factor * 8);
    raw.planes.push_back(std::move(plane));
  }
  while (d.output_scanline < d.output_height) {
    std::size_t iMcu = d.output_scanline / (d.max_v_samp_factor * 8);
    std::vector<std::vector<JSAMPROW>> rows(raw.planes.size());
    std::vector<JSAMPARRAY> planes;
    for (std::size_t c = 0; c < raw.planes.size(); ++c) {
      auto& plane = raw.planes[c];
      std::size_t height = std::size_t(plane.v) * 8;
      for (std::size_t r = 0; r < height; ++r) {
        rows[c].push_back(plane.samples.data() + (iMcu * height + r) * plane.stride);
      }
      planes.push_back(rows[c].data());
    }
    jpeg_read_raw_data(&d, planes.data(), d.max_v_samp_factor * 8);
  }
  jpeg_finish_decompress(&d);
  return raw;
}

// The pixel the decoder must give at (x, y): the covering sample of each component, converted.
imaging::Rgba16 expectedPixel(const RawPlanes& raw, std::uint32_t x, std::uint32_t y) {
  // Components the picture lacks stay 0.
  std::array<std::uint8_t, 4> s{};
  for (std::size_t c = 0; c < raw.planes.size(); ++c) {
    const auto& plane = raw.planes[c];
    // Multiplying before dividing repeats a subsampled sample without interpolation: x = 5 with h
    // = 1 and maxH = 2 gives sample 2, while a component at full resolution gives x itself.
    std::size_t px = std::size_t{x} * plane.h / raw.maxH, py = std::size_t{y} * plane.v / raw.maxV;
    s[c] = plane.samples[py * plane.stride + px];
  }
  if (raw.planes.size() == 1) s[1] = s[2] = s[0];
  // The conversion is the decoder's own, so this comparison tests the samples and not the colour
  // arithmetic.
  return imaging::jpeg::toRgba16(raw.model, s[0], s[1], s[2], s[3]);
}

// Samplings of rows and columns: sparse like a thumbnail of a large picture (one or two per
// block), denser ones around each kernel's crossover, and every line.
std::vector<std::uint32_t> everyNth(std::uint32_t size, std::uint32_t step, std::uint32_t phase) {
  std::vector<std::uint32_t> lines;
  for (std::uint32_t i = phase % step; i < size; i += step) lines.push_back(i);
  return lines;
}

// Decodes the file once with libjpeg and once per sampling with the decoder. The ASSERTs leave
// this helper alone, so a caller's loop goes on to its next picture.
void expectDecoderMatchesLibjpegsRawSamples(const std::string& name, const jpegtest::Bytes& file) {
  RawPlanes raw = libjpegRaw(file);
  // Row step first, then column step.
  const std::uint32_t steps[][2] = {{11, 13}, {7, 5}, {3, 4}, {2, 9}, {1, 1}, {5, 1}};
  for (const auto& step : steps) {
    auto rows = everyNth(raw.height, step[0], 3);
    auto columns = everyNth(raw.width, step[1], 1);
    RecordingSink sink(rows, columns);
    auto result = jpegtest::decodeBytes(file, sink);
    ASSERT_TRUE(result) << name << ": " << result.error().message;
    ASSERT_EQ(sink.rows().size(), rows.size()) << name;
    for (const auto& [y, pixels] : sink.rows()) {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        imaging::Rgba16 want = expectedPixel(raw, columns[i], y);
        // Delivered pixels are in the order of the requested columns, so i indexes both lists.
        const imaging::Rgba16& got = pixels[i];
        ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a)
            << name << " at (" << columns[i] << ", " << y << "), rows every " << step[0]
            << ", columns every " << step[1];
      }
    }
  }
}

TEST(IslowDecoding, CorpusPicturesGiveLibjpegsRawSamplesAtEverySampledPixel) {
  for (std::string name : {"testorig.jpg", "testimgint.jpg", "testimgcrop.jpg", "testimgp.jpg",
                           "testprog.jpg", "testimggray.jpg"}) {
    expectDecoderMatchesLibjpegsRawSamples(name, jpegtest::readFile(kDataJpeg + name));
  }
}

// Textured pictures at photographic qualities in every sampling the decoder takes.
TEST(IslowDecoding, TexturedPicturesGiveLibjpegsRawSamplesInEverySampling) {
  std::mt19937 random(5);
  std::vector<std::uint8_t> noise(1 << 16);
  for (auto& n : noise) n = static_cast<std::uint8_t>(random());
  auto texture = [&](int c, std::uint32_t x, std::uint32_t y) {
    int smooth = int((x * 3 + y * 5 + 40 * c) % 256);
    int grain = noise[(x * 131 + y * 71 + c * 17) % noise.size()] / 4 - 32;
    return static_cast<std::uint8_t>(std::clamp(smooth + grain, 0, 255));
  };
  const std::vector<jpegtest::Sampling> samplings[] = {
      {{1, 1}, {1, 1}, {1, 1}}, {{2, 2}, {1, 1}, {1, 1}}, {{2, 1}, {1, 1}, {1, 1}},
      {{1, 2}, {1, 1}, {1, 1}}, {{4, 1}, {1, 1}, {1, 1}}, {{4, 2}, {1, 1}, {1, 1}}};
  for (int quality : {50, 90, 100}) {
    for (const auto& sampling : samplings) {
      for (bool progressive : {false, true}) {
        jpegtest::RawPicture picture;
        picture.width = 133;
        picture.height = 77;
        picture.sampling = sampling;
        picture.sample = texture;
        picture.quality = quality;
        picture.progressive = progressive;
        std::string name = "q" + std::to_string(quality) + " " + std::to_string(sampling[0].h) +
                           "x" + std::to_string(sampling[0].v) +
                           (progressive ? " progressive" : "");
        expectDecoderMatchesLibjpegsRawSamples(name, jpegtest::encodeRaw(picture));
      }
    }
  }
}

}  // namespace
