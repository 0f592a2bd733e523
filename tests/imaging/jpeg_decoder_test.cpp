/*
 * Checks the JPEG decoder from end to end. Most tests describe a RawPicture by the samples it
 * stores, encode it with the fixture, sometimes damage the bytes, decode them into a RecordingSink
 * and inspect the returned status and what the sink received. Accepted pictures are compared with
 * reference colour functions that restate the arithmetic separately from the decoder, or with
 * libjpeg's own output for corpus files. Refused ones are matched against the error text, so a
 * change of wording in the decoder shows up here. The parameterised suites build their test names
 * from the case data, so those names must stay unique and free of punctuation.
 */
#include "imaging/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/jpeg_scan_limit.h"
#include "jpeg_fixture.h"

namespace {

using imaging::Rgba16;
using jpegtest::Bytes;
using jpegtest::RawPicture;
using jpegtest::RecordingSink;
using jpegtest::Sampling;

const std::string kData = std::string(TEST_DATA_DIR) + "/jpeg/";

// The JFIF equations in floating point: an independent statement of the fixed-point arithmetic.
int channel(double value) { return static_cast<int>(std::clamp(std::floor(value), 0.0, 255.0)); }
// Every numerator is a whole number far below 2^53 and the divisor is a power of two, so the
// doubles are exact and floor agrees with integer floor division. For (0, 0, 0) the green
// numerator is 22554*128 + 46802*128 = 8877568, which is 135.46 and gives 135, while red and blue
// are negative and clamp to 0.
std::array<int, 3> referenceRgb(int y, int cb, int cr) {
  return {channel((y * 65793.0 + 91881.0 * (cr - 128)) / 65536.0),
          channel((y * 65793.0 - 22554.0 * (cb - 128) - 46802.0 * (cr - 128)) / 65536.0),
          channel((y * 65793.0 + 116130.0 * (cb - 128)) / 65536.0)};
}
// Takes ink and black as 0 (none) to 255 (full). Both factors are then non-negative, so the
// truncating divisions round down. With no black the result is exactly 255 - ink: ink 55 gives
// 65535 - 14135 = 51400, and 51400 / 256 = 200.
int referenceInk(int ink, int black) {
  long long product = (65535LL - 257LL * ink) * (65535LL - 257LL * black) / 65535LL;
  return static_cast<int>(product / 256);
}

// How expectPixels reads the stored samples. It is chosen apart from the libjpeg colour space a
// picture is encoded with, because some cases need the two to differ.
enum class Model { kGray, kYCbCr, kRgb, kCmyk, kYcck };

// Turns the stored samples of one pixel into the 8-bit RGB the decoder must deliver. Slots past
// the model's component count are ignored, so callers may leave them 0.
std::array<int, 3> referencePixel(Model model, const std::array<int, 4>& s) {
  switch (model) {
    case Model::kGray:
      return {s[0], s[0], s[0]};
    case Model::kYCbCr:
      return referenceRgb(s[0], s[1], s[2]);
    case Model::kRgb:
      return {s[0], s[1], s[2]};
    // The samples are stored inverted, so each is subtracted from 255 to get the amount of ink
    // before black is applied.
    case Model::kCmyk:
      return {referenceInk(255 - s[0], 255 - s[3]), referenceInk(255 - s[1], 255 - s[3]),
              referenceInk(255 - s[2], 255 - s[3])};
    // The converted Y'CbCr values are already ink amounts and go in as they are; just the stored K
    // is inverted. Samples (128, 128, 128, 255) become ink 128 with black 0, which gives 127 in
    // each channel.
    case Model::kYcck: {
      auto cmy = referenceRgb(s[0], s[1], s[2]);
      return {referenceInk(cmy[0], 255 - s[3]), referenceInk(cmy[1], 255 - s[3]),
              referenceInk(cmy[2], 255 - s[3])};
    }
  }
  // Each enumerator returns inside the switch, so this serves only a value outside the
  // enumeration.
  return {};
}

// Every delivered pixel against the stored samples of the blocks that cover it.
void expectPixels(const RawPicture& picture, Model model, const RecordingSink& sink) {
  // The largest factors define the full resolution of the frame; each component is scaled down
  // from it by its own factor.
  int maxH = 1, maxV = 1;
  for (auto s : picture.sampling) maxH = std::max(maxH, s.h), maxV = std::max(maxV, s.v);
  // A fatal assertion leaves this helper but not the test that called it. The sink must have been
  // built without a choice of rows or columns, since a full picture is expected here.
  ASSERT_EQ(sink.rows().size(), picture.height);
  int mismatches = 0;
  for (const auto& [y, pixels] : sink.rows()) {
    ASSERT_EQ(pixels.size(), picture.width);
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      std::array<int, 4> stored{};
      for (std::size_t c = 0; c < picture.sampling.size(); ++c) {
        // Maps a picture position to the component's own grid with integer division, so a
        // subsampled value is repeated and never interpolated. With 2x2 luma and 1x1 chroma, x =
        // 17 reads luma column 17*2/2 = 17 and chroma column 17*1/2 = 8.
        stored[c] = picture.sample(static_cast<int>(c), x * picture.sampling[c].h / maxH,
                                   y * picture.sampling[c].v / maxV);
      }
      auto rgb = referencePixel(model, stored);
      const Rgba16& p = pixels[x];
      // An 8-bit value v widens to 16 bits as v * 257, so 255 becomes 65535 exactly. Alpha must be
      // fully opaque, as none of these models carries one.
      if (p.r != rgb[0] * 257 || p.g != rgb[1] * 257 || p.b != rgb[2] * 257 || p.a != 65535) {
        // Printing stops after five pixels, but counting goes on so that the last check reports
        // the full extent. The printed channels are divided by 257, so a delivered value that is
        // no multiple of 257 can look equal to the wanted one.
        if (++mismatches <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << p.r / 257 << "," << p.g / 257
                        << "," << p.b / 257 << "," << p.a << " want " << rgb[0] << "," << rgb[1]
                        << "," << rgb[2];
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Gives "2x2 1x1 1x1 " with a trailing space, which callers have to remove. Those that use
// pop_back need at least one component, since pop_back on an empty string is undefined.
std::string samplingName(const std::vector<Sampling>& sampling) {
  std::string name;
  for (auto s : sampling) name += std::to_string(s.h) + "x" + std::to_string(s.v) + " ";
  return name;
}

// Test names allow only letters, digits and underscores.
std::string identifier(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Trailing spaces are gone by now, so "2x2 1x1 1x1 " ends as "2x2_1x1_1x1" and not with an
  // underscore.
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

std::string spaceName(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return "Gray";
    case JCS_RGB:
      return "RGB";
    case JCS_YCbCr:
      return "YCbCr";
    case JCS_CMYK:
      return "CMYK";
    case JCS_YCCK:
      return "YCCK";
    default:
      // Spaces without a name of their own show their enum number, which keeps names built from
      // them distinct.
      return "space" + std::to_string(static_cast<int>(space));
  }
}

// --- Y'CbCr in every accepted sampling, sequential and progressive -------------------------

struct SamplingCase {
  // Factors of the first component. Both chroma components are fixed at 1x1 by the test, so these
  // are also the largest in the frame.
  Sampling luma;
  bool progressive;
};

std::string samplingCaseName(const SamplingCase& c) {
  return identifier(samplingName({c.luma})) + (c.progressive ? "_progressive" : "_sequential");
}

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it, a failing case would be shown as raw bytes.
void PrintTo(const SamplingCase& c, std::ostream* os) { *os << samplingCaseName(c); }

class YCbCrSampling : public ::testing::TestWithParam<SamplingCase> {};

TEST_P(YCbCrSampling, DeliversEveryPixelFromTheBlocksThatCoverIt) {
  auto [luma, progressive] = GetParam();
  RawPicture picture;
  // Two MCUs and a partial one each way, so edge blocks and padding are covered.
  picture.width = static_cast<std::uint32_t>(luma.h * 16 + 5);
  // An MCU covers luma.h * 8 by luma.v * 8 pixels. For 2x1 the picture is 37 x 19 with MCUs of 16
  // x 8: two whole ones and 5 columns across, two and 3 rows down.
  picture.height = static_cast<std::uint32_t>(luma.v * 16 + 3);
  picture.sampling = {luma, {1, 1}, {1, 1}};
  picture.sample = jpegtest::flatBlocks();
  picture.progressive = progressive;
  RecordingSink sink;
  // ASSERT_TRUE ends the test on a failed decode, so the header and pixels are not examined after
  // one.
  ASSERT_TRUE(jpegtest::decodeBytes(jpegtest::encodeRaw(picture), sink));
  EXPECT_EQ(sink.header().width, picture.width);
  EXPECT_EQ(sink.header().height, picture.height);
  expectPixels(picture, Model::kYCbCr, sink);
}

INSTANTIATE_TEST_SUITE_P(AllSamplings, YCbCrSampling,
                         ::testing::Values(SamplingCase{{1, 1}, false}, SamplingCase{{1, 2}, false},
                                           SamplingCase{{2, 1}, false}, SamplingCase{{2, 2}, false},
                                           SamplingCase{{4, 1}, false}, SamplingCase{{4, 2}, false},
                                           SamplingCase{{1, 1}, true}, SamplingCase{{2, 2}, true},
                                           SamplingCase{{4, 2}, true}),
                         [](const ::testing::TestParamInfo<SamplingCase>& param) {
                           // Names must differ within the suite; the luma factors and the coding
                           // process together tell these cases apart, as in "2x2_progressive".
                           return samplingCaseName(param.param);
                         });

TEST(JpegDecoder, ConvertsTheChecksValuesOfTheJfifEquations) {
  // (Y', Cb, Cr) -> RGB as the decoded picture must give them.
  struct Case {
    int y, cb, cr, r, g, b;
  };
  for (Case c : {Case{128, 128, 128, 128, 128, 128}, Case{255, 255, 255, 255, 121, 255},
                 Case{0, 0, 0, 0, 135, 0}}) {
    RawPicture picture;
    picture.width = picture.height = 8;
    // Each component holds one value throughout, so the first pixel stands for the whole picture
    // and the sink asks for row 0 and column 0 alone.
    picture.sample = [c](int component, std::uint32_t, std::uint32_t) {
      return static_cast<std::uint8_t>(component == 0 ? c.y : component == 1 ? c.cb : c.cr);
    };
    RecordingSink sink({0}, {0});
    ASSERT_TRUE(jpegtest::decodeBytes(jpegtest::encodeRaw(picture), sink));
    const Rgba16& p = sink.rows().at(0).at(0);
    // Expected values are 8-bit and the sink receives 16-bit ones. For (255, 255, 255) green is
    // 121 * 257 = 31097.
    EXPECT_EQ(p.r, c.r * 257) << c.y;
    EXPECT_EQ(p.g, c.g * 257) << c.y;
    EXPECT_EQ(p.b, c.b * 257) << c.y;
    EXPECT_EQ(p.a, 65535);
  }
}

// --- Colour models ----------------------------------------------------------------------

struct ModelCase {
  std::string name;
  // What the encoder is told the samples are. The pixels are judged by the expected model instead:
  // in "jfif_wins_over_rgb_markers" samples encoded as RGB must be read as Y'CbCr.
  J_COLOR_SPACE space;
  std::vector<Sampling> sampling;
  // True or false asks for the segment to be written or left out. An empty value, like an empty
  // ids list, makes no request: "rgb_adobe_and_ids" sets none of the three.
  std::optional<bool> jfif;
  std::optional<bool> adobe;
  std::vector<int> ids;
  Model expected;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
  std::string factors = samplingName(c.sampling);
  // Drops the trailing space so that the closing bracket follows the last factor.
  factors.pop_back();
  *os << c.name << " (" << spaceName(c.space) << " " << factors << ")";
}

class ColourModels : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ColourModels, DecodeAsTheirMarkersSay) {
  const ModelCase& c = GetParam();
  RawPicture picture;
  // 37 x 19 is no multiple of 8 or 16 either way, so both the plain and the 2x2 cases end in
  // partial blocks at the right and bottom.
  picture.width = 37;
  picture.height = 19;
  picture.colourSpace = c.space;
  picture.sampling = c.sampling;
  picture.sample = jpegtest::flatBlocks(3);
  picture.writeJfif = c.jfif;
  picture.writeAdobe = c.adobe;
  picture.componentIds = c.ids;
  RecordingSink sink;
  ASSERT_TRUE(jpegtest::decodeBytes(jpegtest::encodeRaw(picture), sink));
  // The sample function is the one that fed the encoder, so this compares the decoder's reading of
  // the stored numbers with no colour conversion of the encoder's in between.
  expectPixels(picture, c.expected, sink);
}

// The three-component rows fix an order of precedence. A JFIF segment means Y'CbCr whatever else
// is present; without it the identifiers R, G, B mean RGB even against Adobe transform 1; with
// identifiers 1, 2, 3 the Adobe segment can still mark RGB; and with no markers at all the picture
// is Y'CbCr.
INSTANTIATE_TEST_SUITE_P(
    Markers, ColourModels,
    ::testing::Values(
        ModelCase{"gray", JCS_GRAYSCALE, {{1, 1}}, {}, {}, {}, Model::kGray},
        // One component is a scan of its own: its sampling factors change nothing.
        ModelCase{"gray_2x2", JCS_GRAYSCALE, {{2, 2}}, {}, {}, {}, Model::kGray},
        ModelCase{"rgb_adobe_and_ids", JCS_RGB, {{1, 1}, {1, 1}, {1, 1}}, {}, {}, {}, Model::kRgb},
        ModelCase{"rgb_ids_only", JCS_RGB, {{1, 1}, {1, 1}, {1, 1}}, {}, false, {}, Model::kRgb},
        ModelCase{
            "rgb_adobe_only", JCS_RGB, {{1, 1}, {1, 1}, {1, 1}}, {}, {}, {1, 2, 3}, Model::kRgb},
        ModelCase{"jfif_wins_over_rgb_markers",
                  JCS_RGB,
                  {{1, 1}, {1, 1}, {1, 1}},
                  true,
                  {},
                  {},
                  Model::kYCbCr},
        // Adobe transform 1 says Y'CbCr, but the identifiers alone mark RGB.
        ModelCase{"rgb_ids_with_adobe_ycc",
                  JCS_YCbCr,
                  {{1, 1}, {1, 1}, {1, 1}},
                  false,
                  true,
                  {'R', 'G', 'B'},
                  Model::kRgb},
        ModelCase{"ycc_without_markers",
                  JCS_YCbCr,
                  {{2, 2}, {1, 1}, {1, 1}},
                  false,
                  false,
                  {},
                  Model::kYCbCr},
        ModelCase{"ycc_adobe", JCS_YCbCr, {{2, 1}, {1, 1}, {1, 1}}, false, true, {}, Model::kYCbCr},
        ModelCase{"cmyk", JCS_CMYK, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, {}, {}, {}, Model::kCmyk},
        ModelCase{"cmyk_subsampled",
                  JCS_CMYK,
                  {{2, 2}, {1, 1}, {1, 1}, {2, 2}},
                  {},
                  {},
                  {},
                  Model::kCmyk},
        ModelCase{"ycck", JCS_YCCK, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, {}, {}, {}, Model::kYcck},
        ModelCase{
            "ycck_420", JCS_YCCK, {{2, 2}, {1, 1}, {1, 1}, {2, 2}}, {}, {}, {}, Model::kYcck}),
    [](const auto& param) { return param.param.name; });

TEST(JpegDecoder, RefusesFourComponentsWithoutAdobeSegment) {
  RawPicture picture;
  picture.colourSpace = JCS_CMYK;
  picture.sampling = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
  picture.sample = jpegtest::flatBlocks();
  // Four components may be CMYK or YCCK, and the Adobe segment is what tells them apart. Leaving
  // it out makes the colours undecidable, so the decoder has to refuse instead of picking one.
  picture.writeAdobe = false;
  RecordingSink sink;
  auto result = jpegtest::decodeBytes(jpegtest::encodeRaw(picture), sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "unknown color model: 4-component JPEG doesn't have Adobe APP14 metadata");
  EXPECT_EQ(result.error().type, "ImageError");
  // The sink must not have been told of a picture at all: the refusal comes before its start call.
  EXPECT_EQ(sink.starts(), 0);
}

// --- Refused frames ---------------------------------------------------------------------

struct RefusedSampling {
  J_COLOR_SPACE space;
  std::vector<Sampling> sampling;
};

std::string refusedName(const RefusedSampling& c) {
  // Gives names such as "YCbCr_3x1_1x1_1x1". The colour space is part of the name, so equal
  // factors in two spaces would not clash.
  return spaceName(c.space) + "_" + identifier(samplingName(c.sampling));
}

void PrintTo(const RefusedSampling& c, std::ostream* os) { *os << refusedName(c); }

class RefusedSamplings : public ::testing::TestWithParam<RefusedSampling> {};

TEST_P(RefusedSamplings, FailWithTheFactorsNamed) {
  RawPicture picture;
  picture.colourSpace = GetParam().space;
  picture.sampling = GetParam().sampling;
  picture.sample = jpegtest::flatBlocks();
  RecordingSink sink;
  auto result = jpegtest::decodeBytes(jpegtest::encodeRaw(picture), sink);
  ASSERT_FALSE(result);
  // The message lists the factors of all components in file order, for example "sampling factors
  // 3x1 1x1 1x1". The trailing space has to go because the comparison is exact.
  std::string factors = samplingName(picture.sampling);
  factors.pop_back();
  EXPECT_EQ(result.error().message, "unsupported JPEG feature: sampling factors " + factors);
  EXPECT_EQ(sink.starts(), 0);
}

// The rows cover a first component 3 wide or 4 high, chroma components that differ from each
// other, chroma denser than luma, and a fourth component that does not match the first. The last
// is refused as 2x2 1x1 1x1 1x1, while ColourModels accepts 2x2 1x1 1x1 2x2.
INSTANTIATE_TEST_SUITE_P(
    Factors, RefusedSamplings,
    ::testing::Values(RefusedSampling{JCS_YCbCr, {{3, 1}, {1, 1}, {1, 1}}},
                      RefusedSampling{JCS_YCbCr, {{1, 4}, {1, 1}, {1, 1}}},
                      RefusedSampling{JCS_YCbCr, {{2, 2}, {2, 1}, {1, 1}}},
                      RefusedSampling{JCS_YCbCr, {{2, 2}, {1, 1}, {2, 2}}},
                      RefusedSampling{JCS_YCbCr, {{1, 1}, {2, 2}, {2, 2}}},
                      RefusedSampling{JCS_CMYK, {{2, 2}, {1, 1}, {1, 1}, {1, 1}}},
                      RefusedSampling{JCS_YCCK, {{1, 1}, {1, 2}, {1, 2}, {1, 1}}}),
    [](const ::testing::TestParamInfo<RefusedSampling>& param) {
      return refusedName(param.param);
    });

TEST(JpegDecoder, RefusesOtherComponentCounts) {
  RawPicture picture;
  // JCS_UNKNOWN lets libjpeg write a component count that has no colour meaning, which none of the
  // named spaces would allow for two.
  picture.colourSpace = JCS_UNKNOWN;
  picture.sampling = {{1, 1}, {1, 1}};
  picture.sample = jpegtest::flatBlocks();
  RecordingSink sink;
  auto result = jpegtest::decodeBytes(jpegtest::encodeRaw(picture), sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "unsupported JPEG feature: 2 components");
}

// Encodes a 4:2:0 picture that the damage tests then alter byte by byte. At the default 64 x 48 it
// is 4 x 3 whole MCUs. A restartRows of 0 means no restart markers.
Bytes baselinePicture(std::uint32_t width = 64, std::uint32_t height = 48, int restartRows = 0) {
  RawPicture picture;
  picture.width = width;
  picture.height = height;
  picture.sampling = {{2, 2}, {1, 1}, {1, 1}};
  // Not flat, so the entropy-coded data is long enough to damage in the middle.
  picture.sample = [](int c, std::uint32_t x, std::uint32_t y) {
    // Component 1 at (3, 2) gives 9 + 18 + 17 + 2 = 46. The unsigned arithmetic may wrap for large
    // coordinates without changing the result, as 256 divides 2^32.
    return static_cast<std::uint8_t>((x * x + 3 * y * x + 17 * c + y) % 256);
  };
  picture.restartRows = restartRows;
  return jpegtest::encodeRaw(picture);
}

// Rewrites the size in the frame header and leaves the scan data as it was. It looks for SOF0, so
// the file must be baseline. The file is taken by value, so the caller's copy stays intact.
Bytes withFrameSize(Bytes file, int width, int height) {
  std::size_t sof = jpegtest::findMarker(file, 0xC0);
  // Both sizes are stored as two bytes, high byte first, height before width: 300 would be 0x01,
  // 0x2C. Bits above the sixteenth are dropped.
  file[sof + 5] = static_cast<std::uint8_t>(height >> 8);
  file[sof + 6] = static_cast<std::uint8_t>(height);
  file[sof + 7] = static_cast<std::uint8_t>(width >> 8);
  file[sof + 8] = static_cast<std::uint8_t>(width);
  return file;
}

// One patch of the frame header (SOF0) of a baseline picture: `bytes` written from `offset`
// within the segment (0 is its 0xFF, 1 the marker code, 4 the precision, 5 and 7 the height and
// width, 11 the first component's sampling factors).
struct FramePatch {
  std::string name;
  std::size_t offset;
  Bytes bytes;
  // The complete error text, compared for equality and not as a prefix.
  std::string message;
};

TEST(JpegDecoder, RefusesFramesTheirHeaderBytesRuleOut) {
  const std::string unsupported = "unsupported JPEG feature: ";
  const std::string samplingRange = "invalid JPEG format: sampling factor outside 1 to 4";
  // The frame marker alone decides the coding process; libjpeg itself would decode some.
  for (const FramePatch& c : {
           FramePatch{"lossless", 1, {0xC3}, unsupported + "lossless coding"},
           FramePatch{"hierarchical", 1, {0xC5}, unsupported + "hierarchical coding"},
           FramePatch{"hierarchical progressive", 1, {0xC7}, unsupported + "hierarchical coding"},
           FramePatch{"reserved JPG", 1, {0xC8}, unsupported + "reserved frame type JPG"},
           FramePatch{
               "hierarchical progression (DHP)", 1, {0xDE}, unsupported + "hierarchical coding"},
           FramePatch{"arithmetic sequential", 1, {0xC9}, unsupported + "arithmetic coding"},
           FramePatch{"arithmetic progressive", 1, {0xCA}, unsupported + "arithmetic coding"},
           FramePatch{"arithmetic hierarchical", 1, {0xCF}, unsupported + "arithmetic coding"},
           FramePatch{"12-bit", 4, {12}, unsupported + "12-bit samples"},
           FramePatch{"65501 columns",
                      7,
                      {0xFF, 0xDD},
                      unsupported + "Maximum supported image dimension is 65500 pixels"},
           FramePatch{"65535 lines",
                      5,
                      {0xFF, 0xFF},
                      unsupported + "Maximum supported image dimension is 65500 pixels"},
           FramePatch{"sampling 0 x 1", 11, {0x01}, samplingRange},
           FramePatch{"sampling 1 x 0", 11, {0x10}, samplingRange},
           FramePatch{"sampling 5 x 1", 11, {0x51}, samplingRange},
           FramePatch{"sampling 1 x 5", 11, {0x15}, samplingRange},
       }) {
    // Each row starts from a fresh picture, so exactly one header field is wrong at a time. Sizes
    // are big-endian, so 0xFF, 0xDD is 65501, one past the limit. A sampling byte holds the
    // horizontal factor in its high half and the vertical one in its low half, so 0x51 is 5 x 1.
    Bytes file = baselinePicture();
    const std::size_t sof = jpegtest::findMarker(file, 0xC0);
    std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + static_cast<long>(sof + c.offset));
    RecordingSink sink;
    auto result = jpegtest::decodeBytes(file, sink);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    EXPECT_EQ(sink.starts(), 0) << c.name;
  }
}

TEST(JpegDecoder, RefusesCorpusFilesOfOtherProcessesAndPrecisions) {
  struct Case {
    std::string file;
    std::string message;
  };
  // These are genuine files of the other processes, so the refusal is also tested where the whole
  // file agrees with its frame marker.
  for (const Case& c :
       {Case{"testimgari.jpg", "unsupported JPEG feature: arithmetic coding"},
        Case{"testimgl.jpg", "unsupported JPEG feature: lossless coding"},
        Case{"testorig12.jpg", "unsupported JPEG feature: 12-bit samples"},
        Case{"test_optimize_12b.jpg", "unsupported JPEG feature: 12-bit samples"}}) {
    RecordingSink sink;
    auto result = jpegtest::decodeBytes(jpegtest::readFile(kData + c.file), sink);
    ASSERT_FALSE(result) << c.file;
    EXPECT_EQ(result.error().message, c.message) << c.file;
    EXPECT_EQ(sink.starts(), 0) << c.file;
  }
}

// --- Accepted corpus pictures, against libjpeg's own decode ------------------------------

TEST(JpegDecoder, AcceptsTheCorpusPicturesWithLibjpegsColours) {
  for (std::string name :
       {"testorig.jpg", "testimgint.jpg", "testimgp.jpg", "testprog.jpg", "testimggray.jpg"}) {
    Bytes file = jpegtest::readFile(kData + name);
    RecordingSink sink;
    auto result = jpegtest::decodeBytes(file, sink);
    ASSERT_TRUE(result) << name << ": " << result.error().message;
    std::uint32_t width = 0, height = 0;
    // Asking for JCS_RGB gives three bytes per pixel for the gray file as well, so the same
    // indexing works for all five.
    auto reference = jpegtest::libjpegPixels(file, JCS_RGB, width, height);
    EXPECT_EQ(sink.header().width, width);
    EXPECT_EQ(sink.header().height, height);
    ASSERT_EQ(sink.rows().size(), height) << name;
    // The same inverse DCT gives the same samples: gray matches exactly, colour within the
    // different rounding of libjpeg's colour equations.
    int tolerance = name == "testimggray.jpg" ? 0 : 2;
    int worst = 0;
    for (const auto& [y, pixels] : sink.rows()) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // The row offset is computed in size_t so that a large picture cannot overflow 32 bits.
        const std::uint8_t* want = &reference[(std::size_t{y} * width + x) * 3];
        worst = std::max({worst, std::abs(pixels[x].r / 257 - want[0]),
                          std::abs(pixels[x].g / 257 - want[1]),
                          std::abs(pixels[x].b / 257 - want[2])});
      }
    }
    // One check on the largest difference of the picture, rather than a failure for every pixel
    // that is off.
    EXPECT_LE(worst, tolerance) << name;
  }
}

// --- What the sink asks for -------------------------------------------------------------

TEST(JpegDecoder, DeliversOnlyWantedRowsAndColumnsInTheSinksOrder) {
  for (bool progressive : {false, true}) {
    RawPicture picture;
    picture.width = 40;
    picture.height = 40;
    picture.sampling = {{2, 2}, {1, 1}, {1, 1}};
    picture.sample = jpegtest::flatBlocks(5);
    picture.progressive = progressive;
    // Columns 15 and 16 sit either side of a chroma block edge, as do rows 15 and 16; no
    // column falls in luma block column 3 (24 to 31), which the decoder may leave undecoded.
    std::vector<std::uint32_t> columns = {16, 0, 15, 16, 39};
    // Rows are requested out of order, and the columns are unsorted with 16 listed twice. The
    // decoder must neither sort nor merge the columns it hands back.
    RecordingSink sink({39, 15, 16}, columns);
    ASSERT_TRUE(jpegtest::decodeBytes(jpegtest::encodeRaw(picture), sink));
    ASSERT_EQ(sink.rows().size(), 3u);
    // Asking for rows out of order must not make the decoder deliver one twice.
    for (const auto& [y, calls] : sink.rowCalls()) EXPECT_EQ(calls, 1) << y;
    for (const auto& [y, pixels] : sink.rows()) {
      ASSERT_EQ(pixels.size(), columns.size());
      // Entry i of a delivered row belongs to columns[i], not to picture column i, so both entries
      // for column 16 are checked.
      for (std::size_t i = 0; i < columns.size(); ++i) {
        std::uint32_t x = columns[i];
        // Chroma has half the resolution each way. Columns 15 and 16 read chroma columns 7 and 8,
        // the last of one 8-wide block and the first of the next.
        auto rgb = referenceRgb(picture.sample(0, x, y), picture.sample(1, x / 2, y / 2),
                                picture.sample(2, x / 2, y / 2));
        EXPECT_EQ(pixels[i].r, rgb[0] * 257) << x << "," << y << " " << progressive;
        EXPECT_EQ(pixels[i].g, rgb[1] * 257) << x << "," << y << " " << progressive;
        EXPECT_EQ(pixels[i].b, rgb[2] * 257) << x << "," << y << " " << progressive;
      }
    }
  }
}

TEST(JpegDecoder, StopsWithTheSinksRefusal) {
  RecordingSink sink;
  // The sink turns the picture down itself. Its error has to come back with its message unchanged,
  // and no row may follow.
  sink.refuseWith(Error{ErrorKind::BadInput, "ImageError", "picture too large"});
  auto result = jpegtest::decodeBytes(baselinePicture(), sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "picture too large");
  EXPECT_TRUE(sink.rows().empty());
}

TEST(JpegDecoder, RefusesASinkAskingForColumnsBeyondThePicture) {
  // Column 0 is valid and 64 is the first one past the range 0 to 63, so a single bad entry in the
  // list is enough to refuse.
  RecordingSink sink({0}, {0, 64});
  auto result = jpegtest::decodeBytes(baselinePicture(64, 48), sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "pixel sink asked for column 64 of a 64-column picture");
}

// --- Empty frames -----------------------------------------------------------------------

TEST(JpegDecoder, GivesAnEmptyPictureForAFrameWithoutLinesOrColumns) {
  // libjpeg's own header reading treats a zero width or height as an error, so the decoder has to
  // settle these frames itself to succeed.
  for (auto [width, height] : {std::pair{64, 0}, std::pair{0, 48}, std::pair{0, 0}}) {
    RecordingSink sink;
    ASSERT_TRUE(jpegtest::decodeBytes(withFrameSize(baselinePicture(), width, height), sink))
        << width << "x" << height;
    // The sink is still told of the picture, once and with the zero size, so it can tell an empty
    // picture from a failed decode.
    EXPECT_EQ(sink.starts(), 1);
    EXPECT_EQ(sink.header().width, std::uint32_t(width));
    EXPECT_EQ(sink.header().height, std::uint32_t(height));
    EXPECT_TRUE(sink.rows().empty());
  }
}

TEST(JpegDecoder, StillChecksTheRestOfAnEmptyPicturesFile) {
  Bytes empty = withFrameSize(baselinePicture(), 64, 0);
  struct Case {
    std::string name;
    Bytes file;
    std::string message;
  };
  // Takes off the two bytes of the EOI marker.
  Bytes cut(empty.begin(), empty.end() - 2);
  // Keeps the SOS marker, its two length bytes and the component count, so the file ends inside
  // the scan header.
  Bytes cutInScanHeader(empty.begin(), empty.begin() + jpegtest::findMarker(empty, 0xDA) + 5);
  Bytes arithmetic = empty;
  arithmetic[jpegtest::findMarker(arithmetic, 0xC0) + 1] = 0xC9;
  Bytes twoFrames = empty;
  std::size_t sof = jpegtest::findMarker(empty, 0xC0);
  // The length field counts itself but not the two marker bytes. For three components it is 17, so
  // 19 bytes are copied.
  std::size_t sofLength = 2 + (empty[sof + 2] << 8 | empty[sof + 3]);
  // The copy goes directly in front of the original, giving two identical frame headers in a row.
  twoFrames.insert(twoFrames.begin() + static_cast<long>(sof),
                   empty.begin() + static_cast<long>(sof),
                   empty.begin() + static_cast<long>(sof + sofLength));
  RawPicture cmyk;
  cmyk.colourSpace = JCS_CMYK;
  cmyk.sampling = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
  cmyk.sample = jpegtest::flatBlocks();
  cmyk.writeAdobe = false;
  for (const Case& c :
       {Case{"cut before EOI", cut, "invalid JPEG format: Premature end of JPEG file"},
        Case{"cut in scan header", cutInScanHeader,
             "invalid JPEG format: Premature end of JPEG file"},
        Case{"arithmetic", arithmetic, "unsupported JPEG feature: arithmetic coding"},
        Case{"two frames", twoFrames, "invalid JPEG format: second frame header"},
        Case{"cmyk without adobe", withFrameSize(jpegtest::encodeRaw(cmyk), 0, 16),
             "unknown color model: 4-component JPEG doesn't have Adobe APP14 metadata"}}) {
    RecordingSink sink;
    auto result = jpegtest::decodeBytes(c.file, sink);
    ASSERT_FALSE(result) << c.name;
    // An empty frame needs no pixel data, yet the file has to be read to its end and its frame
    // checked as usual; success on the header alone would let all five cases through.
    EXPECT_EQ(result.error().message, c.message) << c.name;
  }
}

// --- Damaged files ----------------------------------------------------------------------

TEST(JpegDecoder, FailsOnTruncatedFilesEvenWhenOnlyTheFirstRowIsWanted) {
  Bytes file = baselinePicture();
  std::size_t scan = jpegtest::firstScanData(file);
  // The cuts remove the EOI marker alone, then that and the last 8 bytes before it, then the
  // second half of the scan data, then all of it.
  for (std::size_t size : {file.size() - 2, file.size() - 10, (scan + file.size()) / 2, scan}) {
    Bytes cut(file.begin(), file.begin() + static_cast<long>(size));
    // Row 0 is complete long before most of these cuts, so the failure shows that decoding reads
    // on to the end of the file after the last wanted row.
    RecordingSink sink({0}, {0});
    auto result = jpegtest::decodeBytes(cut, sink);
    ASSERT_FALSE(result) << size;
    EXPECT_EQ(result.error().message, "invalid JPEG format: Premature end of JPEG file") << size;
  }
}

TEST(JpegDecoder, FailsOnTruncatedHeaders) {
  Bytes file = baselinePicture();
  std::size_t sof = jpegtest::findMarker(file, 0xC0);
  // The cuts fall after SOI, inside the next segment's length field, after the frame header's
  // length field, and after the first component's sampling factors.
  for (std::size_t size : {std::size_t{2}, std::size_t{5}, sof + 4, sof + 12}) {
    Bytes cut(file.begin(), file.begin() + static_cast<long>(size));
    RecordingSink sink;
    auto result = jpegtest::decodeBytes(cut, sink);
    ASSERT_FALSE(result) << size;
    // Only the prefix is fixed, as the rest of the message may depend on where the file ends.
    EXPECT_TRUE(result.error().message.starts_with("invalid JPEG format: "))
        << result.error().message;
    EXPECT_EQ(sink.starts(), 0);
  }
}

TEST(JpegDecoder, FailsOnCorruptEntropyCodedData) {
  struct Case {
    std::string name;
    int restartRows;
    std::vector<std::uint8_t> patch;
    std::string message;
  };
  // libjpeg treats such damage as a warning and carries on with made-up coefficients. The decoder
  // has to turn it into a failure, so a picture with invented areas is not passed off as good.
  for (const Case& c : {
           Case{"marker inside the data", 0, {0xFF, 0xD0}, "premature end of data segment"},
           Case{"garbage", 0, std::vector<std::uint8_t>(64, 0xFE), "Corrupt JPEG data"},
           Case{"garbage with restarts", 1, std::vector<std::uint8_t>(64, 0x00),
                "Corrupt JPEG data"},
       }) {
    Bytes file = baselinePicture(256, 256, c.restartRows);
    // Halfway between the first byte of scan data and the end of the file. The picture is 256 x
    // 256 here so that there is room for the 64-byte patches.
    std::size_t middle = (jpegtest::firstScanData(file) + file.size()) / 2;
    std::copy(c.patch.begin(), c.patch.end(), file.begin() + static_cast<long>(middle));
    RecordingSink sink;
    auto result = jpegtest::decodeBytes(file, sink);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message.starts_with("invalid JPEG format: ")) << c.name;
    EXPECT_NE(result.error().message.find(c.message), std::string::npos)
        << c.name << ": " << result.error().message;
  }
}

TEST(JpegDecoder, FailsOnExtraneousBytesBeforeAMarker) {
  Bytes file = baselinePicture();
  // More than the Huffman decoder's look-ahead takes in.
  file.insert(file.end() - 2, 100, 0x12);
  RecordingSink sink;
  auto result = jpegtest::decodeBytes(file, sink);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("invalid JPEG format: Corrupt JPEG data: "));
  // The count in front of this text is not checked, because the decoder's look-ahead may already
  // have swallowed some of the 100 bytes. 0xd9 is EOI, the marker they were put before.
  EXPECT_NE(result.error().message.find("extraneous bytes before marker 0xd9"), std::string::npos)
      << result.error().message;
}

TEST(JpegDecoder, PassesOverFillBytesAndParameterlessMarkersBeforeTheFrame) {
  // T.81 B.1.1.2 allows 0xFF fill before any marker; libjpeg also passes over RSTn and TEM.
  Bytes file = withFrameSize(baselinePicture(), 64, 0);
  // The position is taken before the insertion, so the new bytes land right in front of the frame
  // header: two fill bytes, RST3 (0xFF 0xD3) and TEM (0xFF 0x01).
  std::size_t sof = jpegtest::findMarker(file, 0xC0);
  file.insert(file.begin() + static_cast<long>(sof), {0xFF, 0xFF, 0xFF, 0xD3, 0xFF, 0x01});
  // The frame check must still see the frame behind them: it declares no lines.
  RecordingSink sink;
  ASSERT_TRUE(jpegtest::decodeBytes(file, sink));
  EXPECT_EQ(sink.header().height, 0u);
  EXPECT_EQ(sink.starts(), 1);
}

TEST(JpegDecoder, IgnoresAnUnknownJfifRevision) {
  Bytes file = baselinePicture();
  std::size_t app0 = jpegtest::findMarker(file, 0xE0);
  file[app0 + 9] = 2;  // major version, behind length and "JFIF\0"
  RecordingSink sink;
  // libjpeg raises a warning for a major version other than 1. Unlike the warnings for damaged
  // data, this one must not fail the decode.
  EXPECT_TRUE(jpegtest::decodeBytes(file, sink));
  EXPECT_EQ(sink.rows().size(), 48u);
}

// --- Memory -----------------------------------------------------------------------------

TEST(JpegDecoder, CapsTheMemoryOfProgressivePicturesButNotOfBaselineOnes) {
  RawPicture picture;
  picture.width = 1024;
  picture.height = 1024;
  picture.sampling = {{2, 2}, {1, 1}, {1, 1}};
  picture.sample = jpegtest::flatBlocks();
  // The same picture is encoded twice, so the coding process is the one difference between the two
  // files.
  picture.progressive = true;
  Bytes progressive = jpegtest::encodeRaw(picture);
  picture.progressive = false;
  Bytes baseline = jpegtest::encodeRaw(picture);
  constexpr std::size_t kMegabyte = 1024 * 1024;

  // The coefficients of 1024 x 1024 at 4:2:0 take 3 MB.
  RecordingSink capped({0}, {0});
  // The last argument is the memory limit in bytes. Luma takes 1024*1024 two-byte coefficients and
  // the chroma planes 512*512 each, so 2 MB is too little for the 3 MB and 8 MB is ample.
  auto result = jpegtest::decodeBytes(progressive, capped, 2 * kMegabyte);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "JPEG too large to decode: the 1024x1024 picture needs more than the 2 MB of memory "
            "allowed for decoding");

  RecordingSink roomy({0}, {0});
  EXPECT_TRUE(jpegtest::decodeBytes(progressive, roomy, 8 * kMegabyte));
  RecordingSink sequential({0}, {0});
  // The limit that stopped the progressive file is enough here: a sequential picture can be
  // decoded a few block rows at a time without keeping all its coefficients.
  EXPECT_TRUE(jpegtest::decodeBytes(baseline, sequential, 2 * kMegabyte));
}

// --- Scans ------------------------------------------------------------------------------

// The first `count` scans of a legal progression (T.81 G.1.1.1.1) that sends the DC
// coefficients of every component at once, then component 0's AC coefficients one at a time,
// each one bit at a time from bit 10 down: 694 scans in all.
std::vector<jpeg_scan_info> singleCoefficientScans(int components, int count) {
  // The total is 1 + 63 * 11 = 694, and count has to lie between 1 and that. For 100 scans the
  // list is the DC scan and the complete 11 scans of coefficients 1 to 9.
  std::vector<jpeg_scan_info> scans;
  // Zero initialisation matters: Ss, Se, Ah and Al of 0 make this a DC scan at full precision.
  jpeg_scan_info dc{};
  dc.comps_in_scan = components;
  for (int c = 0; c < components; ++c) dc.component_index[c] = c;
  scans.push_back(dc);
  for (int k = 1; k <= 63; ++k) {
    for (int bit = 10; bit >= 0; --bit) {
      jpeg_scan_info ac{};
      // An AC scan may hold just one component; component_index[0] stays 0, which selects the
      // first.
      ac.comps_in_scan = 1;
      ac.Ss = ac.Se = k;
      // Ah names the bit position sent before, with 0 for a first pass. A refinement must continue
      // exactly one bit lower: bit 10 has Ah 0 and Al 10, bit 9 has Ah 10 and Al 9.
      ac.Ah = bit == 10 ? 0 : bit + 1;
      ac.Al = bit;
      scans.push_back(ac);
    }
  }
  // Cuts the list short. A larger count would append zeroed scans with no components, which are
  // not legal.
  scans.resize(static_cast<std::size_t>(count));
  return scans;
}

struct ScanCase {
  const char* name;
  std::vector<Sampling> sampling;
  // Number of scans to write, passed on to singleCoefficientScans.
  int scans;
  bool accepted;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanCounts : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanCounts, AreDecodedUpToTheLimitAndRefusedBeyondIt) {
  const ScanCase& c = GetParam();
  RawPicture picture;
  picture.width = 40;
  picture.height = 24;
  // One component is encoded as gray, and the other cases have three.
  picture.colourSpace = c.sampling.size() == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
  picture.sampling = c.sampling;
  picture.sample = jpegtest::flatBlocks();
  picture.scans = singleCoefficientScans(static_cast<int>(c.sampling.size()), c.scans);
  RecordingSink sink;
  auto result = jpegtest::decodeBytes(jpegtest::encodeRaw(picture), sink);
  if (c.accepted) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(sink.rows().size(), 24u);
  } else {
    ASSERT_FALSE(result);
    // The number is spelled out here while the cases use kMaxScans, so a new limit needs this text
    // changed too.
    EXPECT_EQ(result.error().message, "unsupported JPEG feature: more than 100 scans");
    EXPECT_EQ(result.error().type, "ImageError");
    // The refusal has to come before the first row, so the sink is not left with part of a
    // picture.
    EXPECT_TRUE(sink.rows().empty());
  }
}

// The pairs at the limit and one beyond it pin the exact boundary, for one component and for
// three. The 694-scan file is a legal progression, so it is refused for its count and not for its
// form.
INSTANTIATE_TEST_SUITE_P(
    Progressive, ScanCounts,
    ::testing::Values(
        ScanCase{"gray_at_the_limit", {{1, 1}}, imaging::jpeg::kMaxScans, true},
        ScanCase{"gray_one_beyond", {{1, 1}}, imaging::jpeg::kMaxScans + 1, false},
        ScanCase{"gray_of_every_legal_scan", {{1, 1}}, 694, false},
        ScanCase{
            "ycbcr_420_at_the_limit", {{2, 2}, {1, 1}, {1, 1}}, imaging::jpeg::kMaxScans, true},
        ScanCase{
            "ycbcr_420_one_beyond", {{2, 2}, {1, 1}, {1, 1}}, imaging::jpeg::kMaxScans + 1, false}),
    [](const ::testing::TestParamInfo<ScanCase>& param) { return std::string(param.param.name); });

}  // namespace
