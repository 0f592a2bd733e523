// The own baseline decoder against libjpeg-turbo on the same bytes: the coefficients of every
// block (jpeg_read_coefficients) and the verdict, on the corpora, on pictures of every sampling
// with and without restart intervals, and on damaged files; and the pixels and block means it
// hands a sink against those of the libjpeg path.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/jpeg_coefficients.h"
#include "imaging/jpeg_decoder.h"
#include "jpeg_fixture.h"
#include "libjpeg_coefficients.h"

namespace {

using imaging::jpeg::ScanOutcome;
using jpegtest::Bytes;
using jpegtest::RawPicture;
using jpegtest::Sampling;

std::optional<imaging::jpeg::BaselineCoefficients> ownCoefficients(const Bytes& file) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(
      fmemopen(const_cast<std::uint8_t*>(file.data()), file.size(), "rb"), &std::fclose);
  return imaging::jpeg::decodeBaselineCoefficients(stream.get());
}

// The disagreement on `file`, or "not taken" when the own decoder leaves it to libjpeg.
std::string compare(const Bytes& file, ScanOutcome* outcome = nullptr) {
  auto own = ownCoefficients(file);
  if (!own) return "not taken";
  if (outcome != nullptr) *outcome = own->result.outcome;
  return jpegtest::disagreement(*own, jpegtest::libjpegCoefficients(file.data(), file.size()),
                                file.data(), file.size());
}

// Noise on a gradient: every block has AC coefficients, many of them large.
std::function<std::uint8_t(int, std::uint32_t, std::uint32_t)> texturedSamples() {
  return [](int c, std::uint32_t x, std::uint32_t y) {
    std::uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (std::uint32_t(c) * 83492791u);
    h ^= h >> 13;
    return static_cast<std::uint8_t>((x * 3 + y * 2 + std::uint32_t(c) * 50) / 2 % 200 + h % 56);
  };
}

Bytes textured(std::uint32_t width, std::uint32_t height, std::vector<Sampling> sampling,
               int restartRows = 0, int quality = 75) {
  RawPicture picture;
  picture.width = width;
  picture.height = height;
  picture.colourSpace = sampling.size() == 1   ? JCS_GRAYSCALE
                        : sampling.size() == 4 ? JCS_CMYK
                                               : JCS_YCbCr;
  picture.sampling = std::move(sampling);
  picture.sample = texturedSamples();
  picture.restartRows = restartRows;
  picture.quality = quality;
  return jpegtest::encodeRaw(picture);
}

TEST(BaselineScanDecoder, GivesLibjpegsCoefficientsOnEveryBaselinePictureOfTheCorpora) {
  const std::filesystem::path data = std::string(TEST_DATA_DIR) + "/jpeg";
  const std::filesystem::path fuzz = std::string(TEST_DATA_DIR) + "/../../../fuzz/corpus";
  std::vector<std::string> taken;
  for (const auto& folder : {data, fuzz / "jpeg", fuzz / "image", fuzz / "picture_work"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      Bytes file = jpegtest::readFile(entry.path());
      // A picture-work seed starts with its control byte.
      if (folder.filename() == "picture_work" && !file.empty()) file.erase(file.begin());
      if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) continue;
      const std::string result = compare(file);
      if (result == "not taken") continue;
      taken.push_back(entry.path().filename());
      EXPECT_EQ(result, "") << entry.path();
    }
  }
  // The baseline test pictures are among them (the progressive, arithmetic and 12-bit are not).
  for (const char* name : {"testorig.jpg", "testimgint.jpg", "testimggray.jpg"}) {
    EXPECT_NE(std::find(taken.begin(), taken.end(), name), taken.end()) << name;
  }
  EXPECT_GT(taken.size(), 30u);
}

TEST(BaselineScanDecoder, GivesLibjpegsCoefficientsInEverySamplingWithAndWithoutRestarts) {
  const std::vector<std::vector<Sampling>> samplings = {
      {{1, 1}},
      {{2, 2}},
      {{1, 1}, {1, 1}, {1, 1}},
      {{2, 1}, {1, 1}, {1, 1}},
      {{2, 2}, {1, 1}, {1, 1}},
      {{1, 2}, {1, 1}, {1, 1}},
      {{4, 1}, {1, 1}, {1, 1}},
      {{4, 2}, {1, 1}, {1, 1}},
      {{1, 1}, {1, 1}, {1, 1}, {1, 1}},
  };
  for (const auto& sampling : samplings) {
    for (int restartRows : {0, 1, 3}) {
      for (auto [width, height] : {std::pair{37u, 29u}, std::pair{128u, 64u}}) {
        for (int quality : {50, 100}) {
          ScanOutcome outcome = ScanOutcome::kFailed;
          const std::string result =
              compare(textured(width, height, sampling, restartRows, quality), &outcome);
          const std::string name = std::to_string(sampling.size()) + " components " +
                                   std::to_string(sampling[0].h) + "x" +
                                   std::to_string(sampling[0].v) + ", restarts every " +
                                   std::to_string(restartRows) + " rows, " + std::to_string(width) +
                                   "x" + std::to_string(height) + " q" + std::to_string(quality);
          EXPECT_EQ(result, "") << name;
          EXPECT_EQ(outcome, ScanOutcome::kDecoded) << name;
        }
      }
    }
  }
}

// The offset of the n-th restart marker in the entropy-coded data.
std::size_t restartMarker(const Bytes& file, int n) {
  for (std::size_t i = jpegtest::firstScanData(file); i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7 && n-- == 0) return i;
  }
  throw std::runtime_error("no such restart marker");
}

TEST(BaselineScanDecoder, AgreesWithLibjpegOnDamagedFiles) {
  struct Case {
    std::string name;
    Bytes file;
    ScanOutcome outcome;  // the own decoder's
  };
  const Bytes plain = textured(96, 80, {{2, 2}, {1, 1}, {1, 1}});
  const Bytes restarts = textured(96, 80, {{2, 2}, {1, 1}, {1, 1}}, 1);
  const std::size_t scan = jpegtest::firstScanData(plain);
  const auto edited = [](Bytes file, auto edit) {
    edit(file);
    return file;
  };
  const auto insert = [](const Bytes& file, std::size_t at, Bytes bytes) {
    Bytes out = file;
    out.insert(out.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
    return out;
  };
  std::vector<Case> cases = {
      {"cut in the data", Bytes(plain.begin(), plain.begin() + static_cast<long>(scan + 300)),
       ScanOutcome::kFailed},
      {"cut before EOI", Bytes(plain.begin(), plain.end() - 2), ScanOutcome::kFailed},
      {"EOI inside the data", insert(plain, scan + 200, {0xFF, 0xD9}), ScanOutcome::kFailed},
      {"restart marker out of order",
       edited(restarts, [&](Bytes& f) { f[restartMarker(f, 1) + 1] = 0xD5; }),
       ScanOutcome::kFailed},
      {"restart marker missing",
       edited(restarts,
              [&](Bytes& f) {
                const std::size_t at = restartMarker(f, 2);
                f.erase(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 2));
              }),
       ScanOutcome::kFailed},
      {"a few bytes before EOI", insert(plain, plain.size() - 2, {1, 2, 3}),
       ScanOutcome::kIrregular},
      {"many bytes before EOI", insert(plain, plain.size() - 2, Bytes(100, 0x12)),
       ScanOutcome::kIrregular},
      {"a few bytes before a restart marker", insert(restarts, restartMarker(restarts, 1), {7, 7}),
       ScanOutcome::kIrregular},
      {"many bytes before a restart marker",
       insert(restarts, restartMarker(restarts, 1), Bytes(100, 0x12)), ScanOutcome::kIrregular},
      {"a comment behind the scan", insert(plain, plain.size() - 2, {0xFF, 0xFE, 0, 4, 'h', 'i'}),
       ScanOutcome::kDecoded},
      {"a second scan", insert(plain, plain.size() - 2, {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0}),
       ScanOutcome::kIrregular},
      {"fill bytes before EOI", insert(plain, plain.size() - 2, {0xFF, 0xFF}),
       ScanOutcome::kDecoded},
      {"data after EOI", insert(plain, plain.size(), {0xFF, 0xD8, 1, 2}), ScanOutcome::kDecoded},
  };
  for (const Case& c : cases) {
    ScanOutcome outcome = ScanOutcome::kDecoded;
    EXPECT_EQ(compare(c.file, &outcome), "") << c.name;
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
  // Bytes of the data overwritten at random: whatever the own decoder makes of them, libjpeg
  // makes too.
  std::mt19937 random(25);
  for (const Bytes* original : {&plain, &restarts}) {
    for (int i = 0; i < 200; ++i) {
      Bytes file = *original;
      const std::size_t data = jpegtest::firstScanData(file);
      for (int n = 0; n < 1 + i % 3; ++n) {
        file[std::uniform_int_distribution<std::size_t>(data, file.size() - 3)(random)] =
            static_cast<std::uint8_t>(random());
      }
      EXPECT_EQ(compare(file), "") << "damage " << i;
    }
  }
}

// Rows of pixels and of block means, as a sink with a copy reduced by 2, 4 or 8 sees them.
class MeanRecordingSink final : public jpegtest::RecordingSink, public imaging::BlockMeanSink {
 public:
  MeanRecordingSink(std::vector<std::uint32_t> rows, std::vector<std::uint32_t> columns,
                    std::uint32_t reduction)
      : RecordingSink(std::move(rows), std::move(columns)), reduction_(reduction) {}
  imaging::BlockMeanSink* blockMeans() override { return this; }
  std::uint32_t reduction() const override { return reduction_; }
  void putMeanRow(std::uint32_t y, std::span<const imaging::Rgba16> means) override {
    means_[y].assign(means.begin(), means.end());
  }
  const std::map<std::uint32_t, std::vector<imaging::Rgba16>>& means() const { return means_; }

 private:
  std::uint32_t reduction_;
  std::map<std::uint32_t, std::vector<imaging::Rgba16>> means_;
};

using Rows = std::map<std::uint32_t, std::vector<imaging::Rgba16>>;

bool sameRows(const Rows& a, const Rows& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [y, pixels] : a) {
    auto other = b.find(y);
    if (other == b.end() || other->second.size() != pixels.size()) return false;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const imaging::Rgba16 p = pixels[i], q = other->second[i];
      if (p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a) return false;
    }
  }
  return true;
}

// A progression that ends with every bit of every coefficient sent holds the same coefficients
// as the baseline file: libjpeg's path must then hand the sink exactly what the own decoder does,
// in the rows and columns the thumbnail samples (blocks decoded whole) and in the means of every
// block (most of them from the DC coefficient alone at reduction 8).
TEST(BaselineScanDecoder, HandsTheSinkWhatTheLibjpegPathDoes) {
  for (const auto& sampling : std::vector<std::vector<Sampling>>{
           {{1, 1}}, {{2, 2}, {1, 1}, {1, 1}}, {{2, 1}, {1, 1}, {1, 1}}}) {
    for (std::uint32_t reduction : {2u, 4u, 8u}) {
      RawPicture picture;
      picture.width = 203;
      picture.height = 150;
      picture.colourSpace = sampling.size() == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
      picture.sampling = sampling;
      picture.sample = texturedSamples();
      picture.quality = 90;
      const Bytes baseline = jpegtest::encodeRaw(picture);
      picture.progressive = true;
      const Bytes progressive = jpegtest::encodeRaw(picture);
      ASSERT_EQ(compare(progressive), "not taken");
      const std::vector<std::uint32_t> rows = {0, 7, 8, 63, 149}, columns = {0, 5, 100, 202, 17};
      MeanRecordingSink own(rows, columns, reduction), libjpeg(rows, columns, reduction);
      ASSERT_TRUE(jpegtest::decodeBytes(baseline, own));
      ASSERT_TRUE(jpegtest::decodeBytes(progressive, libjpeg));
      EXPECT_EQ(own.rows().size(), rows.size());
      EXPECT_TRUE(sameRows(own.rows(), libjpeg.rows()))
          << sampling.size() << " components, " << reduction;
      EXPECT_EQ(own.means().size(), (150 + reduction - 1) / reduction);
      EXPECT_TRUE(sameRows(own.means(), libjpeg.means()))
          << sampling.size() << " components, " << reduction;
    }
  }
}

}  // namespace
