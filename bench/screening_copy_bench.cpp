// The screening copy of pictures beyond the service's inline limits, made in the thumbnail's
// decoding as the picture work makes it: the time of that one decoding with the copy, of the
// thumbnail's decoding alone, and of the codec's own full decode of the same file (libjpeg-turbo
// to RGB, libpng of every row); how near the copy comes to the picture (PSNR against the copy's
// size area-averaged from every decoded pixel); and the peak resident memory of one decoding
// with the copy in a fresh process.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "bench_support.h"
#include "imaging/area_scaler.h"
#include "imaging/image_decoder.h"
#include "imaging/image_error.h"
#include "imaging/screening_copy.h"
#include "imaging/thumbnail_maker.h"
#include "natural_picture.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

namespace fs = std::filesystem;

// The camera photograph of scripts/bench-road (Debian's lomiri-wallpapers-20.04).
const fs::path kPhotograph = "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg";

struct Picture {
  const char* name;
  std::uint32_t width, height;
  enum { kJpeg, kPng, kInterlacedPng, kPhotograph } kind;
};

constexpr Picture kPictures[] = {
    // The photograph scaled to 36 MP at quality 93: 6.8 MB, over the 5 MB the service takes.
    {"photo_36mp_baseline_jpeg", 8000, 4500, Picture::kPhotograph},
    {"screening_baseline_jpeg_12000x8000", 12000, 8000, Picture::kJpeg},  // sides over 10,000
    {"screening_png_12mp", 4000, 3000, Picture::kPng},                    // 12.7 MB
    {"screening_png_20mp", 5472, 3648, Picture::kPng},  // a 20 MP camera's size as PNG
    // Interlaced: the decoder holds the copy's pixels until the last pass; square is the most.
    {"screening_interlaced_png_12000x12000", 12000, 12000, Picture::kInterlacedPng},
};

struct Rgb {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> samples;
};

Rgb decodeJpegToRgb(const unsigned char* bytes, std::size_t size) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes, size);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  Rgb rgb{cinfo.output_width, cinfo.output_height, {}};
  rgb.samples.resize(std::size_t{rgb.width} * rgb.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgb.samples.data() + std::size_t{cinfo.output_scanline} * rgb.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return rgb;
}

// One axis of a Lanczos-3 resampling from `from` to `to` samples: per output, the first source
// index and the normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::vector<float>> weights;
};

Taps lanczosTaps(std::uint32_t from, std::uint32_t to) {
  const double scale = std::max(1.0, double(from) / to);  // widened when shrinking
  const double support = 3 * scale;
  auto lanczos = [](double x) {
    if (x == 0) return 1.0;
    if (std::abs(x) >= 3) return 0.0;
    const double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
  };
  Taps taps;
  for (std::uint32_t o = 0; o < to; ++o) {
    const double centre = (o + 0.5) * from / to;
    const auto begin = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto end =
        std::min<std::int64_t>(from, static_cast<std::int64_t>(std::ceil(centre + support)));
    std::vector<float> weights;
    double total = 0;
    for (std::int64_t i = begin; i < end; ++i) {
      const double w = lanczos((static_cast<double>(i) + 0.5 - centre) / scale);
      weights.push_back(static_cast<float>(w));
      total += w;
    }
    for (float& w : weights) w = static_cast<float>(w / total);
    taps.first.push_back(static_cast<std::uint32_t>(begin));
    taps.weights.push_back(std::move(weights));
  }
  return taps;
}

std::uint8_t clampedSample(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// The photograph scaled (Lanczos-3) to the picture's size and encoded at quality 93, 4:2:0.
void writeScaledPhotograph(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  if (!fs::exists(kPhotograph)) {
    throw std::runtime_error(kPhotograph.string() + " missing: scripts/install-deps bench");
  }
  std::FILE* in = std::fopen(kPhotograph.c_str(), "rb");
  if (in == nullptr) throw std::runtime_error("cannot open " + kPhotograph.string());
  std::vector<unsigned char> bytes(fs::file_size(kPhotograph));
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
  std::fclose(in);
  const Rgb photo = decodeJpegToRgb(bytes.data(), got);

  // Rows first, into a picture of the new width and the old height.
  const Taps across = lanczosTaps(photo.width, width);
  std::vector<std::uint8_t> wide(std::size_t{width} * photo.height * 3);
  for (std::uint32_t y = 0; y < photo.height; ++y) {
    const std::uint8_t* row = photo.samples.data() + std::size_t{y} * photo.width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < 3; ++c) {
        float v = 0;
        for (std::size_t k = 0; k < across.weights[x].size(); ++k) {
          v += across.weights[x][k] * row[(across.first[x] + k) * 3 + c];
        }
        wide[(std::size_t{y} * width + x) * 3 + c] = clampedSample(v);
      }
    }
  }

  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + path.string());
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 93, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const Taps down = lanczosTaps(photo.height, height);
  std::vector<std::uint8_t> row(std::size_t{width} * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      float v = 0;
      for (std::size_t k = 0; k < down.weights[y].size(); ++k) {
        v += down.weights[y][k] * wide[(down.first[y] + k) * row.size() + i];
      }
      row[i] = clampedSample(v);
    }
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(out);
}

fs::path picturePath(const Picture& picture) {
  const fs::path dir = fs::temp_directory_path() / "imaging-bench";
  fs::create_directories(dir);
  const bool png = picture.kind == Picture::kPng || picture.kind == Picture::kInterlacedPng;
  const fs::path path = dir / (std::string(picture.name) + (png ? ".png" : ".jpg"));
  if (fs::exists(path)) return path;
  const fs::path partial = path.string() + ".partial";
  switch (picture.kind) {
    case Picture::kPhotograph:
      writeScaledPhotograph(partial, picture.width, picture.height);
      break;
    case Picture::kJpeg:
      bench::writeNaturalJpeg(partial, picture.width, picture.height,
                              bench::JpegKind::kBaseline420);
      break;
    default:
      bench::writeNaturalPng(partial, picture.width, picture.height,
                             picture.kind == Picture::kInterlacedPng ? bench::PngKind::kAdam7
                                                                     : bench::PngKind::kSequential);
  }
  fs::rename(partial, path);
  return path;
}

// The picture work's decoding: the thumbnail, and the copy from the same pass.
std::string thumbnailAndCopy(imaging::ThumbnailMaker& maker, const fs::path& path) {
  const std::string resized = (fs::temp_directory_path() / "imaging-bench" / "resized.png");
  imaging::ScreeningCopySink copy([](imaging::ImageHeader) { return true; });
  Result<std::string> made = std::string();
  imaging::PictureRead read;
  maker.makeThumbnail(path.string(), resized, read, {}, &copy,
                      [&](const Status& decoded) { made = copy.finish(decoded); });
  if (read.reached != imaging::PictureRead::Step::kDone) {
    throw std::runtime_error("thumbnail: " + read.failure.message);
  }
  if (!made) throw std::runtime_error("copy: " + made.error().message);
  return std::move(*made);
}

void thumbnailAlone(imaging::ThumbnailMaker& maker, const fs::path& path) {
  const std::string resized = (fs::temp_directory_path() / "imaging-bench" / "resized.png");
  imaging::PictureRead read;
  maker.makeThumbnail(path.string(), resized, read);
  if (read.reached != imaging::PictureRead::Step::kDone) {
    throw std::runtime_error("thumbnail: " + read.failure.message);
  }
}

// The copy against the picture area-averaged to the copy's size from every decoded pixel.
double copyPsnr(const fs::path& path, const std::string& copy) {
  const Rgb got = decodeJpegToRgb(reinterpret_cast<const unsigned char*>(copy.data()), copy.size());
  struct Rows final : imaging::RgbRowWriter {
    Status begin(imaging::ImageHeader) override { return {}; }
    void writeRow(std::span<const std::uint8_t> row) override {
      rgb.insert(rgb.end(), row.begin(), row.end());
    }
    std::vector<std::uint8_t> rgb;
  } reference;
  imaging::AreaScaler scaler(
      [&](imaging::ImageHeader) {
        return imaging::ImageHeader{got.width, got.height};
      },
      reference);
  auto input = InputFile::open(path.string(), imaging::kSourceFileErrors);
  if (!input || !imaging::decodeImage(input->stream(), scaler) ||
      reference.rgb.size() != got.samples.size()) {
    throw std::runtime_error("reference copy of " + path.string());
  }
  double squares = 0;
  for (std::size_t i = 0; i < got.samples.size(); ++i) {
    const double d = double(got.samples[i]) - double(reference.rgb[i]);
    squares += d * d;
  }
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(got.samples.size()) / squares);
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

// In the child: one decoding with the copy, then the peak.
int measureOnce(const std::string& caseName) {
  imaging::ThumbnailMaker maker;
  for (const Picture& picture : kPictures) {
    if (caseName == picture.name) thumbnailAndCopy(maker, picturePath(picture));
  }
  return bench::printPeakResidentKib();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak-rss") == 0) return measureOnce(argv[2]);
  const int runs = argc == 2 ? std::atoi(argv[1]) : 5;
  std::printf("%-38s %8s %11s %16s %14s %9s %9s %9s\n", "picture", "file MB", "copy size",
              "thumbnail+copy", "thumbnail ms", "full ms", "PSNR dB", "peak MiB");
  imaging::ThumbnailMaker maker;
  for (const Picture& picture : kPictures) {
    const fs::path path = picturePath(picture);
    std::string copy;
    const double both = bestMilliseconds([&] { copy = thumbnailAndCopy(maker, path); }, runs);
    const double alone = bestMilliseconds([&] { thumbnailAlone(maker, path); }, runs);
    const double decode = bestMilliseconds(
        [&] {
          if (picture.kind == Picture::kPng || picture.kind == Picture::kInterlacedPng) {
            bench::libpngFullDecode(path);
          } else {
            bench::libjpegFullDecode(path);
          }
        },
        runs);
    const Rgb size =
        decodeJpegToRgb(reinterpret_cast<const unsigned char*>(copy.data()), copy.size());
    const std::string copySize = std::to_string(size.width) + "x" + std::to_string(size.height);
    std::printf("%-38s %8.1f %11s %13.0f ms %14.0f %9.0f %9.1f %9.1f\n", picture.name,
                static_cast<double>(fs::file_size(path)) / 1e6, copySize.c_str(), both, alone,
                decode, copyPsnr(path, copy),
                static_cast<double>(bench::peakResidentKib("/proc/self/exe", picture.name)) / 1024);
  }
  std::printf("%-38s %102.1f\n", "(process, no picture)",
              static_cast<double>(bench::peakResidentKib("/proc/self/exe", "none")) / 1024);
  return 0;
}
