// The JPEG decoder alone against libjpeg-turbo's own full decode of the same file to RGB, on
// natural-looking 12-megapixel pictures: the decoder's share of the thumbnail stage.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/thumbnail_sampler.h"
#include "natural_picture.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File openFile(const std::filesystem::path& path) {
  return File(std::fopen(path.c_str(), "rb"), &std::fclose);
}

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

void libjpegFullDecode(benchmark::State& state, bench::JpegKind kind) {
  const auto& path = picture(kind);
  for (auto _ : state) bench::libjpegFullDecode(path);
}

void decodeIntoThumbnail(benchmark::State& state, bench::JpegKind kind) {
  const auto& path = picture(kind);
  for (auto _ : state) {
    File file = openFile(path);
    imaging::ThumbnailSampler sampler;
    auto result = imaging::decodeJpeg(file.get(), sampler, 0);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(sampler.canvas().data());
  }
}

BENCHMARK_CAPTURE(libjpegFullDecode, baseline420, bench::JpegKind::kBaseline420)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeIntoThumbnail, baseline420, bench::JpegKind::kBaseline420)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libjpegFullDecode, progressive420, bench::JpegKind::kProgressive420)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeIntoThumbnail, progressive420, bench::JpegKind::kProgressive420)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
