#include "app/picture_work.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../imaging/jpeg_fixture.h"
#include "imaging/grayscale.h"
#include "imaging/image_decoder.h"
#include "imaging/resize.h"
#include "imaging/screening_copy.h"
#include "support/read_file.h"

namespace {

namespace fs = std::filesystem;

class PictureWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/picture-work-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const jpegtest::Bytes& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  imaging::ThumbnailMaker maker_;
};

jpegtest::Bytes grayJpeg(std::uint32_t width, std::uint32_t height) {
  jpegtest::RawPicture picture;
  picture.width = width;
  picture.height = height;
  picture.colourSpace = JCS_GRAYSCALE;
  picture.sampling = {{1, 1}};
  picture.sample = [](int, std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>(x / 40 + y);
  };
  return jpegtest::encodeRaw(picture);
}

// A picture the service refuses inline (a side over 10,000) gets its copy from the work's one
// decoding, the same as a copy of its own, and files that are the stages' own.
TEST_F(PictureWorkTest, ACopyForAPictureBeyondTheLimitsAndTheStagesFiles) {
  const std::string picture = write("wide.jpg", grayJpeg(10001, 100));
  PictureWork work(maker_, picture, path("resized.png"));
  const Result<std::string> copy = work.screeningCopy();
  ASSERT_TRUE(copy) << copy.error().message;
  const auto own = imaging::makeScreeningCopy(picture);
  ASSERT_TRUE(own);
  EXPECT_EQ(*copy, *own);
  ASSERT_TRUE(work.writeThumbnail());
  ASSERT_TRUE(work.writeGray(path("grayscale.png")));

  ASSERT_TRUE(imaging::Resize(picture, path("stage-resized.png")));
  ASSERT_TRUE(imaging::Grayscale(path("stage-resized.png"), path("stage-grayscale.png")));
  EXPECT_EQ(readFile(path("resized.png")), readFile(path("stage-resized.png")));
  EXPECT_EQ(readFile(path("grayscale.png")), readFile(path("stage-grayscale.png")));
}

TEST_F(PictureWorkTest, APictureWithinTheLimitsGetsNoCopy) {
  PictureWork work(maker_, write("small.jpg", grayJpeg(400, 300)), path("resized.png"));
  const Result<std::string> copy = work.screeningCopy();
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().message, "image: no screening copy was made");
  EXPECT_TRUE(work.writeThumbnail());
}

// A damaged picture: the copy and the thumbnail both fail with the decoder's error.
TEST_F(PictureWorkTest, ADamagedPictureFailsTheCopyAndTheThumbnailAlike) {
  jpegtest::Bytes cut = grayJpeg(10001, 100);
  cut.resize(cut.size() * 2 / 3);
  PictureWork work(maker_, write("cut.jpg", cut), path("resized.png"));
  const Result<std::string> copy = work.screeningCopy();
  ASSERT_FALSE(copy);
  const Status thumbnail = work.writeThumbnail();
  ASSERT_FALSE(thumbnail);
  EXPECT_EQ(copy.error().message, thumbnail.error().message);
  EXPECT_TRUE(copy.error().message.starts_with("invalid JPEG format: ")) << copy.error().message;
}

}  // namespace
