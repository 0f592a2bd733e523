// The C++ half of the whole-road benchmark (bench/road.py drives it and prints the table):
//
//   road_bench pictures DIR
//       writes the benchmark's synthetic pictures into DIR (natural-looking content, see
//       natural_picture.h): a 12-megapixel JPEG, a 4-megapixel PNG and a 12-megapixel PNG
//   road_bench stages SCRATCH BUCKET RUNS URL...
//       calls the stage functions one after another on each URL, RUNS times, with the scratch
//       files in SCRATCH, and prints one tab-separated line per run: the URL, then the seconds
//       spent in download, screening, thumbnail, grayscale, thumbnail upload, grayscale upload
//   road_bench decode RUNS FILE
//       libjpeg-turbo's full decode of the JPEG FILE, RUNS times: one line of seconds per run
//   road_bench picture RUNS FILE SCRATCH
//       the invocation's picture work on FILE, RUNS times, as the handler does it: one decode
//       into a thumbnail maker kept for the process, both PNGs encoded from it and written to
//       SCRATCH; one line of seconds per run
//   road_bench noop
//       the runtime client with a handler that answers at once, for the client's own overhead
//
// The AWS session and the HTTP client are the shipped ones, read from the environment as the
// bootstrap reads them; the shipped bootstrap stays free of timing code.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/base_name.h"
#include "aws/session.h"
#include "bench_support.h"
#include "imaging/grayscale.h"
#include "imaging/resize.h"
#include "imaging/thumbnail_maker.h"
#include "intake/download.h"
#include "intake/screening.h"
#include "lambda/runtime.h"
#include "natural_picture.h"
#include "publication/upload.h"

namespace {

namespace fs = std::filesystem;

int writePictures(const fs::path& dir) {
  fs::create_directories(dir);
  bench::writeNaturalJpeg(dir / "photo-12mp.jpg", 4000, 3000, bench::JpegKind::kBaseline420);
  bench::writeNaturalPng(dir / "picture-4mp.png", 2400, 1800);
  bench::writeNaturalPng(dir / "picture-12mp.png", 4000, 3000);
  return 0;
}

class Stopwatch {
 public:
  double lap() {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    return seconds;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// One road, stage by stage; a failing stage ends the run (the benchmark's peers never fail).
bool timeRoad(const std::string& url, const std::string& scratch, const std::string& bucket) {
  const std::string basename = baseName(url);
  const std::string imgPath = scratch + "/" + basename;
  const std::string resizedPng = scratch + "/resized.png";
  const std::string grayscalePng = scratch + "/grayscale.png";
  std::vector<double> seconds;
  Stopwatch watch;
  Status status = DownloadImage(url, imgPath);
  seconds.push_back(watch.lap());
  if (status) {
    if (!IsImageAcceptable(imgPath).ok)
      status = std::unexpected(Error{ErrorKind::Refused, "Refused", "refused"});
    seconds.push_back(watch.lap());
  }
  if (status) {
    status = imaging::Resize(imgPath, resizedPng);
    seconds.push_back(watch.lap());
  }
  if (status) {
    status = imaging::Grayscale(resizedPng, grayscalePng);
    seconds.push_back(watch.lap());
  }
  if (status) {
    status = Upload(resizedPng, basename + "-thumb.png", bucket);
    seconds.push_back(watch.lap());
  }
  if (status) {
    status = Upload(grayscalePng, basename + "-gray.png", bucket);
    seconds.push_back(watch.lap());
  }
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", url.c_str(), status.error().message.c_str());
    return false;
  }
  std::printf("%s", url.c_str());
  for (double s : seconds) std::printf("\t%.6f", s);
  std::printf("\n");
  return true;
}

int timeStages(int argc, char** argv) {
  Result<aws::Session> session = aws::connectAWS(processEnvironment());
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message.c_str());
    return 2;
  }
  aws::sess = std::move(*session);
  const std::string scratch = argv[2];
  const std::string bucket = argv[3];
  const int runs = std::atoi(argv[4]);
  for (int i = 5; i < argc; ++i) {
    for (int run = 0; run < runs; ++run) {
      if (!timeRoad(argv[i], scratch, bucket)) return 1;
    }
  }
  return 0;
}

int timeDecode(int runs, const fs::path& file) {
  for (int run = 0; run < runs; ++run) {
    Stopwatch watch;
    if (bench::libjpegFullDecode(file) == 0) {
      std::fprintf(stderr, "%s: nothing decoded\n", file.c_str());
      return 1;
    }
    std::printf("%.6f\n", watch.lap());
  }
  return 0;
}

int timePictureWork(int runs, const std::string& file, const fs::path& scratch) {
  const std::string resized = (scratch / "resized.png").string();
  const std::string gray = (scratch / "grayscale.png").string();
  imaging::ThumbnailMaker maker;
  for (int run = 0; run < runs; ++run) {
    Stopwatch watch;
    imaging::PictureRead thumbnail;
    maker.makeThumbnail(file, resized, thumbnail);
    Status status = imaging::writePicture(thumbnail, resized);
    if (status) {
      Result<std::vector<std::uint8_t>> png = maker.makeGray();
      if (!png) {
        status = std::unexpected(std::move(png.error()));
      } else {
        imaging::PictureRead grayRead;
        grayRead.reached = imaging::PictureRead::Step::kDone;
        grayRead.png = std::move(*png);
        status = imaging::writePicture(grayRead, gray);
      }
    }
    if (!status) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), status.error().message.c_str());
      return 1;
    }
    std::printf("%.6f\n", watch.lap());
  }
  return 0;
}

int serveNoop() {
  const lambda::Handler answerOk = [](const lambda::Context&, std::string_view) {
    return Result<std::string>(std::string("ok"));
  };
  return lambda::start(answerOk, processEnvironment());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "pictures") == 0) return writePictures(argv[2]);
  if (argc >= 6 && std::strcmp(argv[1], "stages") == 0) return timeStages(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "decode") == 0)
    return timeDecode(std::atoi(argv[2]), argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "picture") == 0)
    return timePictureWork(std::atoi(argv[2]), argv[3], argv[4]);
  if (argc == 2 && std::strcmp(argv[1], "noop") == 0) return serveNoop();
  std::fprintf(stderr,
               "usage: road_bench pictures DIR | stages SCRATCH BUCKET RUNS URL... | "
               "decode RUNS FILE | picture RUNS FILE SCRATCH | noop\n");
  return 64;
}
