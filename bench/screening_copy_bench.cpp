// The screening copy of pictures beyond the service's inline limits: time of makeScreeningCopy
// against the codec's own full decode of the same file (libjpeg-turbo to RGB, libpng to RGB),
// and the peak resident memory of one copy in a fresh process.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imaging/screening_copy.h"
#include "natural_picture.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
  const char* name;
  std::uint32_t width, height;
  enum { kJpeg, kPng, kInterlacedPng } kind;
};

constexpr Picture kPictures[] = {
    {"screening_png_20mp", 5472, 3648,
     Picture::kPng},  // a 20 MP camera's size, well over 5 MB as PNG
    {"screening_baseline_jpeg_12000x8000", 12000, 8000, Picture::kJpeg},  // sides over 10,000
    // Interlaced: the decoder holds the copy's pixels until the last pass; square is the most.
    {"screening_interlaced_png_12000x12000", 12000, 12000, Picture::kInterlacedPng},
};

fs::path picturePath(const Picture& picture) {
  const fs::path dir = fs::temp_directory_path() / "imaging-bench";
  fs::create_directories(dir);
  const bool png = picture.kind != Picture::kJpeg;
  const fs::path path = dir / (std::string(picture.name) + (png ? ".png" : ".jpg"));
  if (fs::exists(path)) return path;
  const fs::path partial = path.string() + ".partial";
  if (png) {
    bench::writeNaturalPng(partial, picture.width, picture.height,
                           picture.kind == Picture::kInterlacedPng ? bench::PngKind::kAdam7
                                                                   : bench::PngKind::kSequential);
  } else {
    bench::writeNaturalJpeg(partial, picture.width, picture.height, bench::JpegKind::kBaseline420);
  }
  fs::rename(partial, path);
  return path;
}

void makeCopy(const fs::path& path) {
  auto copy = imaging::makeScreeningCopy(path.string());
  if (!copy) throw std::runtime_error("makeScreeningCopy: " + copy.error().message);
}

template <class Step>
double bestMilliseconds(Step&& step, int runs) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
  }
  return best;
}

// In the child: one copy, then the peak.
int measureOnce(const std::string& caseName) {
  for (const Picture& picture : kPictures) {
    if (caseName == picture.name) makeCopy(picturePath(picture));
  }
  return bench::printPeakResidentKib();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak-rss") == 0) return measureOnce(argv[2]);
  const int runs = argc == 2 ? std::atoi(argv[1]) : 5;
  std::printf("%-38s %10s %8s %14s %16s %10s\n", "picture", "file MB", "copy ms", "full decode ms",
              "copy / decode", "peak MiB");
  for (const Picture& picture : kPictures) {
    const fs::path path = picturePath(picture);
    const double copy = bestMilliseconds([&] { makeCopy(path); }, runs);
    const double decode = bestMilliseconds(
        [&] {
          if (picture.kind == Picture::kJpeg) {
            bench::libjpegFullDecode(path);
          } else {
            bench::libpngFullDecode(path);
          }
        },
        runs);
    std::printf("%-38s %10.1f %8.0f %14.0f %16.2f %10.1f\n", picture.name,
                static_cast<double>(fs::file_size(path)) / 1e6, copy, decode, copy / decode,
                static_cast<double>(bench::peakResidentKib("/proc/self/exe", picture.name)) / 1024);
  }
  std::printf("%-38s %65.1f\n", "(process, no picture)",
              static_cast<double>(bench::peakResidentKib("/proc/self/exe", "none")) / 1024);
  return 0;
}
