// The JPEG decoder alone against libjpeg-turbo's own full decode of the same file to RGB, on
// natural-looking 12-megapixel pictures: the decoder's share of the thumbnail stage; and the
// entropy decoding alone, the own baseline decoder against libjpeg-turbo's, each writing every
// block's coefficients to one buffer (libjpeg through jpeg_read_coefficients). Pictures named
// after the benchmark flags (camera photographs) get the same cases and Resize + Grayscale, file
// to files.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "imaging/grayscale.h"
#include "imaging/jpeg_coefficients.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/resize.h"
#include "imaging/thumbnail_sampler.h"
#include "natural_picture.h"

namespace {

constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File openFile(const std::filesystem::path& path) {
  return File(std::fopen(path.c_str(), "rb"), &std::fclose);
}

// Both pictures are written on the first call, whichever kind is asked for, because both statics
// are initialised on the way to the return. They are rewritten in every process that gets here.
// The benchmarks call this before their timed loops, so the synthesis is not measured.
const std::filesystem::path& picture(bench::JpegKind kind) {
  static const auto dir = std::filesystem::temp_directory_path();
  static const std::filesystem::path baseline = [] {
    auto path = dir / "jpeg_decode_bench_baseline.jpg";
    bench::writeNaturalJpeg(path, kWidth, kHeight, bench::JpegKind::kBaseline420);
    return path;
  }();
  static const std::filesystem::path progressive = [] {
    auto path = dir / "jpeg_decode_bench_progressive.jpg";
    bench::writeNaturalJpeg(path, kWidth, kHeight, bench::JpegKind::kProgressive420);
    return path;
  }();
  return kind == bench::JpegKind::kBaseline420 ? baseline : progressive;
}

// Takes a path so that main can register it for photographs; the overload by kind below just
// supplies a synthetic picture.
void libjpegFullDecodeOf(benchmark::State& state, const std::filesystem::path& path) {
  for (auto _ : state) benchmark::DoNotOptimize(bench::libjpegFullDecode(path));
}

void libjpegFullDecode(benchmark::State& state, bench::JpegKind kind) {
  libjpegFullDecodeOf(state, picture(kind));
}

void decodeIntoThumbnailOf(benchmark::State& state, const std::filesystem::path& path) {
  for (auto _ : state) {
    // Opening the file and constructing the sampler belong to the measured time, as the file
    // opening does in the libjpeg case. Each iteration needs a stream at its start and an empty
    // sampler.
    File file = openFile(path);
    imaging::ThumbnailSampler sampler;
    auto result = imaging::decodeJpeg(file.get(), sampler, 0);
    // A decoding failure is reported as an error of the benchmark, with the decoder's message, in
    // place of a time.
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(sampler.canvas().data());
  }
}

void decodeIntoThumbnail(benchmark::State& state, bench::JpegKind kind) {
  decodeIntoThumbnailOf(state, picture(kind));
}

// libjpeg-turbo's entropy decoding into its whole-picture coefficient buffer.
void libjpegCoefficientsOf(benchmark::State& state, const std::filesystem::path& path) {
  for (auto _ : state) {
    File file = openFile(path);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file.get());
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&cinfo);
    benchmark::DoNotOptimize(coefficients);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
  }
}

// The own baseline decoder's, into one buffer per component.
void ownCoefficientsOf(benchmark::State& state, const std::filesystem::path& path) {
  for (auto _ : state) {
    File file = openFile(path);
    auto coefficients = imaging::jpeg::decodeBaselineCoefficients(file.get());
    if (!coefficients || coefficients->result.outcome != imaging::jpeg::ScanOutcome::kDecoded) {
      state.SkipWithError("not a baseline picture the own decoder takes");
      break;
    }
    benchmark::DoNotOptimize(coefficients->planes.data());
  }
}

void libjpegCoefficients(benchmark::State& state, bench::JpegKind kind) {
  libjpegCoefficientsOf(state, picture(kind));
}

void ownCoefficients(benchmark::State& state, bench::JpegKind kind) {
  ownCoefficientsOf(state, picture(kind));
}

// Measures file to files: Grayscale reads the PNG that Resize wrote in the same iteration. The
// output names do not depend on the input, so successive photographs overwrite each other's
// results.
void resizeAndGrayscale(benchmark::State& state, const std::filesystem::path& path) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto resized = dir / "jpeg_decode_bench_resized.png";
  const auto gray = dir / "jpeg_decode_bench_gray.png";
  for (auto _ : state) {
    if (auto status = imaging::Resize(path, resized); !status) {
      state.SkipWithError(status.error().message.c_str());
    }
    if (auto status = imaging::Grayscale(resized, gray); !status) {
      state.SkipWithError(status.error().message.c_str());
    }
  }
}

BENCHMARK_CAPTURE(libjpegFullDecode, baseline420, bench::JpegKind::kBaseline420)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeIntoThumbnail, baseline420, bench::JpegKind::kBaseline420)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libjpegCoefficients, baseline420, bench::JpegKind::kBaseline420)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ownCoefficients, baseline420, bench::JpegKind::kBaseline420)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libjpegFullDecode, progressive420, bench::JpegKind::kProgressive420)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeIntoThumbnail, progressive420, bench::JpegKind::kProgressive420)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The heap keeps what a decoding frees, so each iteration's whole-picture buffers (libjpeg's
  // and the own decoder's coefficients) cost no fresh pages: the coefficient cases then time the
  // decoding, not the kernel's page faults.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path path = argv[i];
    std::string name = path.filename().string();
    benchmark::RegisterBenchmark(("libjpegFullDecode/" + name).c_str(), libjpegFullDecodeOf, path)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decodeIntoThumbnail/" + name).c_str(), decodeIntoThumbnailOf,
                                 path)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("libjpegCoefficients/" + name).c_str(), libjpegCoefficientsOf,
                                 path)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ownCoefficients/" + name).c_str(), ownCoefficientsOf, path)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("resizeAndGrayscale/" + name).c_str(), resizeAndGrayscale, path)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
