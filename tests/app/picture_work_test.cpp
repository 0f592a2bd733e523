#include "app/picture_work.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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

double cpuSeconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The worker gives way to the caller, but keeps its share of a core that another busy process
// wants too (an extension that computes): beside a busy thread of nice 0 on its one core, the
// work gets about as much CPU time as that thread meanwhile, where under SCHED_IDLE it got a
// three-hundredth of it. CPU time against CPU time: the machine's load dilutes both alike. The
// neighbour gives up after kBudget, so that starved work still ends.
TEST_F(PictureWorkTest, TheWorkKeepsItsShareOfACoreABusyNeighbourWantsToo) {
  constexpr double kBudget = 3.0;
  const std::string picture = write("photo.jpg", grayJpeg(3000, 2000));
  cpu_set_t before;
  ASSERT_EQ(::pthread_getaffinity_np(::pthread_self(), sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(::sched_getcpu(), &one);
  ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);

  const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  std::atomic<bool> done = false;
  std::atomic<double> neighbourCpu = 0;
  std::thread neighbour([&] {
    while (!done && cpuSeconds(CLOCK_THREAD_CPUTIME_ID) < kBudget) {
    }
    neighbourCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  });
  {
    PictureWork work(maker_, picture, path("resized.png"));
    EXPECT_TRUE(work.writeThumbnail());
    EXPECT_TRUE(work.writeGray(path("grayscale.png")));
  }
  done = true;
  neighbour.join();
  const double workCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore - neighbourCpu;
  ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof before, &before), 0);
  EXPECT_LT(neighbourCpu, 10 * workCpu) << "the work's CPU seconds: " << workCpu;
}

}  // namespace
