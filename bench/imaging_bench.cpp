// The imaging stages on large pictures: time of Resize + Grayscale against libjpeg-turbo's own
// full decode of the same JPEG, each PNG encode of the thumbnail, and the peak resident memory
// of each case, measured in a fresh process per case.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imaging/gray_sink.h"
#include "imaging/grayscale.h"
#include "imaging/image_decoder.h"
#include "imaging/png_encoder.h"
#include "imaging/resize.h"
#include "imaging/thumbnail_sampler.h"
#include "natural_picture.h"

namespace {

namespace fs = std::filesystem;

// One synthetic test picture. The kind selects both the writer and the file extension in
// picturePath, and the name doubles as the case name passed to the memory-measuring child.
struct Picture {
  const char* name;
  std::uint32_t width, height;
  enum { kBaseline, kProgressive, kPng } kind;
};

// The order matters. main times Resize + Grayscale on the first three entries and the libjpeg
// decode on the first two, which therefore have to be JPEGs; the encoder benchmarks and the final
// ratio use entry 0.
constexpr Picture kPictures[] = {
    {"baseline_jpeg_12mp", 4000, 3000, Picture::kBaseline},
    {"progressive_jpeg_12mp", 4000, 3000, Picture::kProgressive},
    {"png_12mp", 4000, 3000, Picture::kPng},
    // Memory only: peak resident memory must not grow with the picture.
    {"baseline_jpeg_48mp", 8000, 6000, Picture::kBaseline},
    {"png_48mp", 8000, 6000, Picture::kPng},
};

// The static is initialised on the first call, so the directory is created once per process and
// later calls just return the path.
fs::path workDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "imaging-bench";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Made once and kept between runs: the pictures take seconds to synthesise.
fs::path picturePath(const Picture& picture) {
  const fs::path path =
      workDir() / (std::string(picture.name) + (picture.kind == Picture::kPng ? ".png" : ".jpg"));
  if (fs::exists(path)) return path;
  // The picture is written under a temporary name and renamed when complete. An interrupted run
  // thus leaves nothing under the final name, which the exists test above would accept as a
  // finished picture.
  const fs::path partial = path.string() + ".partial";
  if (picture.kind == Picture::kPng) {
    bench::writeNaturalPng(partial, picture.width, picture.height);
  } else {
    bench::writeNaturalJpeg(partial, picture.width, picture.height,
                            picture.kind == Picture::kBaseline ? bench::JpegKind::kBaseline420
                                                               : bench::JpegKind::kProgressive420);
  }
  fs::rename(partial, path);
  return path;
}

// Runs both stages through files: Grayscale reads the PNG that Resize has just written, so their
// order is fixed. The output names are fixed too, and each call overwrites the previous results. A
// failed stage throws with its message, which ends the benchmark instead of timing a partial run.
void resizeAndGrayscale(const fs::path& source) {
  const std::string resized = (workDir() / "resized.png").string();
  const std::string gray = (workDir() / "grayscale.png").string();
  if (auto status = imaging::Resize(source, resized); !status) {
    throw std::runtime_error("Resize: " + status.error().message);
  }
  if (auto status = imaging::Grayscale(resized, gray); !status) {
    throw std::runtime_error("Grayscale: " + status.error().message);
  }
}

void BM_ResizeAndGrayscale(benchmark::State& state, const Picture* picture) {
  // Resolved before the timed loop, so a picture that still has to be synthesised does not count
  // towards the measurement.
  const fs::path source = picturePath(*picture);
  for (auto _ : state) resizeAndGrayscale(source);
  // Converting to double before dividing keeps the fraction; 4000 x 3000 gives 12.
  state.counters["MP"] = picture->width * double(picture->height) / 1e6;
}

void BM_LibjpegTurboFullDecode(benchmark::State& state, const Picture* picture) {
  const fs::path source = picturePath(*picture);
  // DoNotOptimize uses the row count, so the compiler cannot discard the decode as having no
  // result.
  for (auto _ : state) benchmark::DoNotOptimize(bench::libjpegFullDecode(source));
}

// Decodes the picture through the real decoder and sampler and gives the RGBA bytes. They are
// copied out because the canvas is read from a sampler local to this function.
std::vector<std::uint8_t> thumbnailCanvas(const Picture& picture) {
  imaging::ThumbnailSampler sampler;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(picturePath(picture).c_str(), "rb"), &std::fclose);
  if (!imaging::decodeImage(file.get(), sampler)) throw std::runtime_error("decode failed");
  return {sampler.canvas().begin(), sampler.canvas().end()};
}

void BM_EncodeThumbnailPng(benchmark::State& state, bool withAlpha) {
  std::vector<std::uint8_t> canvas = thumbnailCanvas(kPictures[0]);
  if (withAlpha) {
    // A cut-out: opaque disc, soft edge, transparent surround (the type 6 path).
    for (std::size_t i = 0; i < canvas.size(); i += 4) {
      // i / 4 is the pixel number in rows of 400, so the remainder is x and the quotient y, both
      // taken from the centre (200, 200). The edge factor is 1 up to radius 150 and 0 from 190 on;
      // at radius 170 it is 20 / 40 = 0.5, giving alpha 127.
      const double dx = double(i / 4 % 400) - 200, dy = double(i / 4 / 400) - 200;
      const double edge = std::clamp((190 - std::sqrt(dx * dx + dy * dy)) / 40, 0.0, 1.0);
      const auto a = static_cast<std::uint32_t>(edge * 255);
      // The colours are scaled by the new alpha because the canvas holds premultiplied pixels. A
      // value of 200 at alpha 127 becomes 200 * 127 / 255 = 99.
      for (int c = 0; c < 3; ++c)
        canvas[i + c] = static_cast<std::uint8_t>(canvas[i + c] * a / 255);
      canvas[i + 3] = static_cast<std::uint8_t>(a);
    }
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = imaging::encodeThumbnailPng(canvas);
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_EncodeGrayPng(benchmark::State& state) {
  std::vector<std::uint8_t> canvas = thumbnailCanvas(kPictures[0]);
  std::vector<std::uint8_t> gray;
  for (std::size_t i = 0; i < canvas.size(); i += 4) {
    // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0 and 255 becomes
    // 65535. Alpha is passed as fully opaque.
    gray.push_back(imaging::rgbaToGray({static_cast<std::uint16_t>(canvas[i] * 257),
                                        static_cast<std::uint16_t>(canvas[i + 1] * 257),
                                        static_cast<std::uint16_t>(canvas[i + 2] * 257), 65535}));
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = imaging::encodeGrayPng(gray, 400, 400);
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

// Keeps each run's mean time per iteration, for the ratio printed after the table.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Collects the times while the base class still prints the table. Aggregate rows such as means
  // and medians are passed over, and the accumulated time, in seconds for all iterations, is
  // divided by their number. If a benchmark is repeated, the last repetition's value stays.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds[run.benchmark_name()] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

// In the child: one run of the case, then the peak.
int measureOnce(const std::string& caseName) {
  // A name matching no picture, such as "none", does no imaging work and so measures the bare
  // process. The parent makes the pictures before it starts any child; synthesising one here would
  // add to the peak being measured.
  for (const Picture& picture : kPictures) {
    if (caseName == picture.name) resizeAndGrayscale(picturePath(picture));
  }
  return bench::printPeakResidentKib();
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before anything is registered or synthesised, so that the child's peak covers its one
  // case.
  if (argc == 3 && std::strcmp(argv[1], "--peak-rss") == 0) return measureOnce(argv[2]);
  // The memory children started below also rely on these files being there already.
  for (const Picture& picture : kPictures) picturePath(picture);  // synthesised before timing

  for (int i = 0; i < 3; ++i) {
    // The benchmark runs later and receives a pointer into kPictures, which is valid because the
    // array has static lifetime.
    benchmark::RegisterBenchmark((std::string("ResizeAndGrayscale/") + kPictures[i].name).c_str(),
                                 BM_ResizeAndGrayscale, &kPictures[i])
        ->Unit(benchmark::kMillisecond);
  }
  for (int i = 0; i < 2; ++i) {
    benchmark::RegisterBenchmark(
        (std::string("LibjpegTurboFullDecode/") + kPictures[i].name).c_str(),
        BM_LibjpegTurboFullDecode, &kPictures[i])
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("EncodeThumbnailPng/opaque", BM_EncodeThumbnailPng, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("EncodeThumbnailPng/alpha", BM_EncodeThumbnailPng, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("EncodeGrayPng", BM_EncodeGrayPng)->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const std::string baseline = kPictures[0].name;
  // These keys have to match the names registered above, prefix and picture name together.
  const auto ours = reporter.seconds.find("ResizeAndGrayscale/" + baseline);
  const auto reference = reporter.seconds.find("LibjpegTurboFullDecode/" + baseline);
  // A benchmark filter on the command line may leave out either case; the ratio is then not
  // printed.
  if (ours != reporter.seconds.end() && reference != reporter.seconds.end()) {
    std::printf("\nResize + Grayscale / libjpeg-turbo full decode (%s): %.3f (target <= 0.75)\n",
                baseline.c_str(), ours->second / reference->second);
  }
  std::printf("\nPeak resident memory of one Resize + Grayscale in a fresh process:\n");
  for (const Picture& picture : kPictures) {
    // /proc/self/exe names the running binary whatever the working directory or argv[0]. The link
    // is resolved in the forked child, which is still the same program at that point. Dividing by
    // 1024 turns KiB into MiB.
    std::printf("  %-24s %7.1f MiB\n", picture.name,
                static_cast<double>(bench::peakResidentKib("/proc/self/exe", picture.name)) / 1024);
  }
  // This is the floor to compare the figures above with: program and libraries loaded, no picture
  // touched.
  std::printf("  %-24s %7.1f MiB\n", "(process, no picture)",
              static_cast<double>(bench::peakResidentKib("/proc/self/exe", "none")) / 1024);
  benchmark::Shutdown();
  return 0;
}
