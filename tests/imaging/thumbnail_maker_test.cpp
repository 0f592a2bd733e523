#include "imaging/thumbnail_maker.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

#include "base/input_file.h"
#include "imaging/grayscale.h"
#include "imaging/image_decoder.h"
#include "imaging/image_error.h"
#include "imaging/resize.h"
#include "imaging/screening_copy.h"
#include "jpeg_fixture.h"
#include "png_fixture.h"
#include "support/temp_dir.h"

namespace imaging {
namespace {

using testing::PngFixture;
using testing::readBytes;
using testing::writeBytes;
using Step = PictureRead::Step;
using Bytes = std::vector<std::uint8_t>;

// Pictures that reach the canvas with every kind of alpha: all 256 alpha values against
// colours spread over 0-255 at 8 bits, and random 16-bit samples, whose premultiplied canvas
// bytes take every c <= a.
std::vector<std::pair<std::string, Bytes>> syntheticPictures() {
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t i = 0; i < 400 * 400; ++i) {
    const auto c = static_cast<std::uint8_t>(i / 256);
    rgba.insert(rgba.end(), {c, static_cast<std::uint8_t>(255 - c),
                             static_cast<std::uint8_t>(c * 7), static_cast<std::uint8_t>(i)});
  }
  PngFixture wide;
  wide.width = wide.height = 400;
  wide.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  wide.bitDepth = 16;
  std::mt19937 random(11);
  for (std::uint32_t i = 0; i < 400 * 400 * 4; ++i) {
    wide.samples.push_back(static_cast<std::uint16_t>(random()));
  }
  // testorig.jpg with its frame height set to 0: the thumbnail refuses it, so the copy from the
  // same decoding fails with the thumbnail's error.
  Bytes empty = readBytes(std::string(TEST_DATA_DIR) + "/jpeg/testorig.jpg");
  const std::size_t sof = jpegtest::findMarker(empty, 0xC0);
  empty[sof + 5] = empty[sof + 6] = 0;
  return {
      {"every alpha at 8 bits", testing::encodeWithLibpng(testing::rgbaPicture(400, 400, rgba))},
      {"random 16-bit RGBA", testing::encodeWithLibpng(wide)},
      {"empty JPEG frame", empty}};
}

std::vector<std::filesystem::path> corpus() {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"/pngsuite", "/jpeg"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(TEST_DATA_DIR + std::string(folder))) {
      const std::string extension = entry.path().extension();
      if (extension == ".png" || extension == ".jpg") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The serial stages on disk: Resize, then Grayscale reading the thumbnail file back. One maker
// serves every picture, as in a warm process, so nothing may carry over from the one before.
TEST(ThumbnailMaker, GivesTheStagesFilesByteForByteOverTheCorpora) {
  TempDir dir;
  std::vector<std::pair<std::string, Bytes>> pictures = syntheticPictures();
  for (const auto& file : corpus()) pictures.emplace_back(file.filename(), readBytes(file));
  ASSERT_GT(pictures.size(), 180u);

  ThumbnailMaker maker;
  int decoded = 0;
  int withAlpha = 0;
  for (const auto& [name, bytes] : pictures) {
    SCOPED_TRACE(name);
    writeBytes(dir.path("picture"), bytes);
    const Status resized = Resize(dir.path("picture"), dir.path("resized.png"));

    PictureRead read;
    maker.makeThumbnail(dir.path("picture"), dir.path("thumbnail.png"), read);
    if (!resized) {
      ASSERT_NE(read.reached, Step::kDone);
      EXPECT_EQ(read.failure.message, resized.error().message);
      continue;
    }
    ASSERT_EQ(read.reached, Step::kDone) << read.failure.message;
    ASSERT_EQ(read.png, readBytes(dir.path("resized.png")));
    ASSERT_TRUE(Grayscale(dir.path("resized.png"), dir.path("gray.png")));
    auto gray = maker.makeGray();
    ASSERT_TRUE(gray);
    ASSERT_EQ(*gray, readBytes(dir.path("gray.png")));
    ++decoded;
    withAlpha +=
        testing::readStoredPng(dir.path("resized.png")).colorType == PNG_COLOR_TYPE_RGB_ALPHA;
  }
  // The corpus holds refused files too; most decode, and a fair share with partial alpha.
  EXPECT_GT(decoded, 150);
  EXPECT_GT(withAlpha, 20);
}

TEST(ThumbnailMaker, AStopRequestedFailsTheDecodingAndEncodesNothing) {
  TempDir dir;
  writeBytes(dir.path("picture.jpg"), readBytes(std::string(TEST_DATA_DIR) + "/jpeg/testorig.jpg"));
  std::stop_source stop;
  stop.request_stop();
  ThumbnailMaker maker;
  PictureRead read;
  maker.makeThumbnail(dir.path("picture.jpg"), dir.path("resized.png"), read, stop.get_token());
  EXPECT_EQ(read.reached, Step::kDecoding);
  EXPECT_EQ(read.failure.message, "image: decoding cancelled");
  EXPECT_TRUE(read.png.empty());
}

// A sink that wants every row and pixel, and calls the decoding off once `rows` rows are in.
class StoppingSink final : public PixelSink {
 public:
  explicit StoppingSink(std::size_t rows) : stopAfter_(rows) {}
  Status start(ImageHeader header) override {
    columns_.resize(header.width);
    for (std::uint32_t x = 0; x < header.width; ++x) columns_[x] = x;
    return {};
  }
  bool wantsRow(std::uint32_t) const override { return true; }
  std::span<const std::uint32_t> columns() const override { return columns_; }
  void putRow(std::uint32_t, std::span<const Rgba16>) override { ++rows_; }
  bool cancelled() const override { return rows_ >= stopAfter_; }
  std::size_t rows() const { return rows_; }

 private:
  std::size_t stopAfter_;
  std::size_t rows_ = 0;
  std::vector<std::uint32_t> columns_;
};

Bytes noisePng(bool interlaced) {
  PngFixture png;
  png.width = png.height = 512;
  png.colorType = PNG_COLOR_TYPE_RGB;
  png.interlaced = interlaced;
  std::mt19937 random(5);
  for (std::uint32_t i = 0; i < 512 * 512 * 3; ++i) {
    png.samples.push_back(static_cast<std::uint16_t>(random() & 0xFF));
  }
  return testing::encodeWithLibpng(png);
}

Bytes noiseJpeg(bool progressive) {
  jpegtest::RawPicture jpeg;
  jpeg.width = jpeg.height = 512;
  jpeg.sampling = {{2, 2}, {1, 1}, {1, 1}};
  jpeg.progressive = progressive;
  jpeg.sample = [](int c, std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>((x * 2654435761u ^ y * 40503u ^ c * 977u) >> 7);
  };
  return jpegtest::encodeRaw(jpeg);
}

struct StopCase {
  const char* name;
  Bytes (*picture)(bool);
  bool variant;           // interlaced PNG, progressive JPEG
  std::size_t stopAfter;  // rows delivered before the sink calls the decoding off
  std::size_t mostRows;   // rows it may still be given
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class DecoderStop : public ::testing::TestWithParam<StopCase> {};

// Counted in rows, not time: after the call-off a sequential PNG decodes no further row, a
// JPEG at most the rest of its iMCU row (16 rows at 4:2:0). Interlaced PNGs and progressive
// JPEGs deliver rows only at the end, so a call-off from the start must stop them before most
// of the file is read.
TEST_P(DecoderStop, StopsWithinARow) {
  const StopCase& c = GetParam();
  TempDir dir;
  const Bytes bytes = c.picture(c.variant);
  writeBytes(dir.path("picture"), bytes);
  auto input = InputFile::open(dir.path("picture"), kSourceFileErrors);
  ASSERT_TRUE(input);
  StoppingSink sink(c.stopAfter);
  const Status decoded = decodeImage(input->stream(), sink);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message, "image: decoding cancelled");
  EXPECT_GE(sink.rows(), c.stopAfter);
  EXPECT_LE(sink.rows(), c.mostRows);
  EXPECT_LT(std::ftell(input->stream()), static_cast<long>(bytes.size() / 4 * 3));
  if (c.stopAfter == 0) {
    EXPECT_LT(std::ftell(input->stream()), static_cast<long>(bytes.size() / 4));
  }
}

INSTANTIATE_TEST_SUITE_P(Decoders, DecoderStop,
                         ::testing::Values(StopCase{"sequential_png", noisePng, false, 100, 100},
                                           StopCase{"interlaced_png", noisePng, true, 0, 0},
                                           StopCase{"baseline_jpeg", noiseJpeg, false, 100, 112},
                                           StopCase{"progressive_jpeg", noiseJpeg, true, 0, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

// Large enough that a copy takes block means (a long side over 1,920) or the PNG scaler.
std::vector<std::pair<std::string, Bytes>> copyPictures() {
  std::vector<std::pair<std::string, Bytes>> pictures;
  for (const auto& [name, sampling, progressive] :
       {std::tuple{"jpeg 4:2:0", std::vector<jpegtest::Sampling>{{2, 2}, {1, 1}, {1, 1}}, false},
        std::tuple{"jpeg 4:4:4 progressive",
                   std::vector<jpegtest::Sampling>{{1, 1}, {1, 1}, {1, 1}}, true},
        std::tuple{"jpeg gray", std::vector<jpegtest::Sampling>{{1, 1}}, false}}) {
    jpegtest::RawPicture jpeg;
    jpeg.width = 2467;
    jpeg.height = 301;
    jpeg.sampling = sampling;
    if (sampling.size() == 1) jpeg.colourSpace = JCS_GRAYSCALE;
    jpeg.progressive = progressive;
    jpeg.sample = [](int c, std::uint32_t x, std::uint32_t y) {
      return static_cast<std::uint8_t>(x / 7 + y * 3 + c * 50 + (x * y % 13));
    };
    pictures.emplace_back(name, jpegtest::encodeRaw(jpeg));
  }
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t i = 0; i < 2100 * 90; ++i) {
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i % 2100 / 9),
                             static_cast<std::uint8_t>(i / 2100), 7, static_cast<std::uint8_t>(i)});
  }
  PngFixture png = testing::rgbaPicture(2100, 90, rgba);
  pictures.emplace_back("png", testing::encodeWithLibpng(png));
  png.interlaced = true;
  pictures.emplace_back("interlaced png", testing::encodeWithLibpng(png));
  return pictures;
}

// The screening copy rides on the thumbnail's decoding: the canvas, and so both PNG files, are
// those of a decoding without it, byte for byte, and the copy is the one a decoding of its own
// makes. Over the corpora (most pictures small enough to take the copy from their pixels) and
// pictures that take it from block means; a picture whose copy cannot begin still gets its
// thumbnail.
TEST(ThumbnailMaker, TheCopyFromTheSameDecodingChangesNoThumbnailAndIsTheCopyOfItsOwn) {
  TempDir dir;
  std::vector<std::pair<std::string, Bytes>> pictures = copyPictures();
  for (auto& picture : syntheticPictures()) pictures.push_back(std::move(picture));
  for (const auto& file : corpus()) pictures.emplace_back(file.filename(), readBytes(file));

  ThumbnailMaker alone;
  ThumbnailMaker withCopy;
  int copies = 0;
  for (const auto& [name, bytes] : pictures) {
    SCOPED_TRACE(name);
    writeBytes(dir.path("picture"), bytes);
    PictureRead expected;
    alone.makeThumbnail(dir.path("picture"), dir.path("resized.png"), expected);
    const auto expectedGray = expected.reached == Step::kDone ? alone.makeGray() : Result<Bytes>();

    ScreeningCopySink copy([](ImageHeader) { return true; });
    std::optional<Result<std::string>> made;
    PictureRead read;
    withCopy.makeThumbnail(dir.path("picture"), dir.path("resized.png"), read, {}, &copy,
                           [&](const Status& decoded) {
                             EXPECT_FALSE(made.has_value());
                             made = copy.finish(decoded);
                           });
    ASSERT_TRUE(made.has_value());
    ASSERT_EQ(read.reached, expected.reached);
    EXPECT_EQ(read.failure.message, expected.failure.message);
    EXPECT_TRUE(read.png == expected.png);
    if (read.reached == Step::kDone) {
      const auto gray = withCopy.makeGray();
      ASSERT_TRUE(gray && expectedGray);
      EXPECT_TRUE(*gray == *expectedGray);
    }
    const auto own = makeScreeningCopy(dir.path("picture"));
    ASSERT_EQ(made->has_value(), own.has_value());
    if (own) {
      EXPECT_TRUE(**made == *own);
      ++copies;
    } else {
      // A decoding the thumbnail stopped is the copy's failure too.
      EXPECT_EQ(made->error().message,
                read.reached == Step::kDecoding ? read.failure.message : own.error().message);
    }
  }
  EXPECT_GT(copies, 150);
}

// A copy the header does not call for is not made, and costs the decoding nothing it would not
// do alone.
TEST(ThumbnailMaker, ACopyNotWantedForTheHeaderIsNotMade) {
  TempDir dir;
  writeBytes(dir.path("picture.jpg"), readBytes(std::string(TEST_DATA_DIR) + "/jpeg/testorig.jpg"));
  std::optional<ImageHeader> asked;
  ScreeningCopySink copy([&](ImageHeader header) {
    asked = header;
    return false;
  });
  ThumbnailMaker maker;
  auto input = InputFile::open(dir.path("picture.jpg"), kSourceFileErrors);
  ASSERT_TRUE(input);
  const Status decoded = maker.decode(input->stream(), &copy, {});
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->width, 227u);
  EXPECT_EQ(asked->height, 149u);
  EXPECT_FALSE(copy.wanted());
  const auto none = copy.finish(decoded);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "image: no screening copy was made");
}

// Two threads decoding at once take turns: one picture's rows all come in before the other's
// first, whatever the decoders and however the threads meet.
TEST(DecodingSlot, TwoDecodingsNeverRunAtOnce) {
  class TurnSink final : public PixelSink {
   public:
    TurnSink(std::atomic<int>& running, int id) : running_(running), id_(id) {}
    Status start(ImageHeader header) override {
      height_ = header.height;
      columns_.resize(header.width);
      for (std::uint32_t x = 0; x < header.width; ++x) columns_[x] = x;
      return {};
    }
    bool wantsRow(std::uint32_t) const override { return true; }
    std::span<const std::uint32_t> columns() const override { return columns_; }
    void putRow(std::uint32_t y, std::span<const Rgba16>) override {
      int none = 0;
      if (!running_.compare_exchange_strong(none, id_) && none != id_) overlapped = true;
      if (++rows_ == height_) running_ = 0;
      (void)y;
    }
    bool overlapped = false;

   private:
    std::atomic<int>& running_;
    int id_;
    std::uint32_t height_ = 0;
    std::uint32_t rows_ = 0;
    std::vector<std::uint32_t> columns_;
  };
  TempDir dir;
  writeBytes(dir.path("picture.png"), noisePng(false));
  writeBytes(dir.path("picture.jpg"), noiseJpeg(false));
  writeBytes(dir.path("progressive.jpg"), noiseJpeg(true));
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  auto decodeAll = [&](int id) {
    for (int round = 0; round < 4; ++round) {
      for (const char* name : {"picture.png", "picture.jpg", "progressive.jpg"}) {
        auto input = InputFile::open(dir.path(name), kSourceFileErrors);
        TurnSink sink(running, id);
        EXPECT_TRUE(input && decodeImage(input->stream(), sink));
        if (sink.overlapped) overlapped = true;
      }
    }
  };
  std::thread other(decodeAll, 2);
  decodeAll(1);
  other.join();
  EXPECT_FALSE(overlapped);
}

// What a stage leaves behind when a step throws: the destination exists once the stage had
// created it, right after opening the source, or after decoding when the source is the
// destination; an existing file is then truncated.
TEST(DestinationBeforeFault, FollowsTheStagesOrder) {
  struct Case {
    Step reached;
    bool sourceIsDestination;
    bool created;
  };
  for (const Case& c : {Case{Step::kOpening, false, false}, Case{Step::kDecoding, true, false},
                        Case{Step::kDecoding, false, true}, Case{Step::kEncoding, true, true},
                        Case{Step::kEncoding, false, true}}) {
    SCOPED_TRACE(static_cast<int>(c.reached) * 2 + c.sourceIsDestination);
    TempDir dir;
    writeBytes(dir.path("resized.png"), {1, 2, 3});
    PictureRead read;
    read.reached = c.reached;
    read.sourceIsDestination = c.sourceIsDestination;
    ASSERT_TRUE(destinationBeforeFault(read, dir.path("resized.png")));
    EXPECT_EQ(readBytes(dir.path("resized.png")).size(), c.created ? 0u : 3u);
  }
  PictureRead decoding;
  decoding.reached = Step::kDecoding;
  const Status refused = destinationBeforeFault(decoding, "/nonexistent/resized.png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "create /nonexistent/resized.png: No such file or directory");
}

}  // namespace
}  // namespace imaging
