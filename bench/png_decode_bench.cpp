// The PNG reader against libpng with zlib on the same files, on the same core, in one run:
// every stored row inflated and unfiltered into one row buffer, nothing converted. CPU time of
// the whole file per reader (the median of the runs), and their ratio.
//
//     build-bench/bench/png_decode_bench [runs [PICTURE]]   (default 5 runs; PICTURE: a part of
//                                                           a picture's name, to run that one)
//
// Pictures (made once, kept in $TMPDIR): the road benchmark's synthetic 12- and 4-megapixel
// photographs as 8-bit RGB (12.7 and 4.3 MB), and a 16383 x 16383 16-bit RGBA picture of zeros
// at deflate level 9, 2 GiB of rows in 2 MB of file.
#include <png.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imaging/png_row_reader.h"
#include "natural_picture.h"

namespace {

namespace fs = std::filesystem;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File openFile(const fs::path& path, const char* mode) {
  File file(std::fopen(path.c_str(), mode), &std::fclose);
  if (!file) throw std::runtime_error("cannot open " + path.string());
  return file;
}

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void writeZerosPng(const fs::path& path) {
  constexpr png_uint_32 kSide = 16383;
  File file = openFile(path, "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file.get());
  png_set_compression_level(png, 9);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_IHDR(png, info, kSide, kSide, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(std::size_t{kSide} * 8, 0);
  for (png_uint_32 y = 0; y < kSide; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

struct Picture {
  const char* name;
  fs::path path;
};

std::vector<Picture> pictures() {
  const fs::path dir = fs::temp_directory_path() / "imaging-bench";
  fs::create_directories(dir);
  std::vector<Picture> made = {{"12 MP photo, RGB8", dir / "png-decode-12mp.png"},
                               {"4 MP photo, RGB8", dir / "png-decode-4mp.png"},
                               {"16383^2 zeros, RGBA16", dir / "png-decode-zeros.png"}};
  if (!fs::exists(made[0].path)) bench::writeNaturalPng(made[0].path, 4000, 3000);
  if (!fs::exists(made[1].path)) bench::writeNaturalPng(made[1].path, 2400, 1800);
  if (!fs::exists(made[2].path)) writeZerosPng(made[2].path);
  return made;
}

void readWithRowReader(const fs::path& path) {
  File file = openFile(path, "rb");
  imaging::PngRowReader reader(file.get());
  auto header = reader.readHeader();
  if (!header) throw std::runtime_error(header.error().message);
  if (header->interlaced) throw std::runtime_error("the bench pictures are sequential");
  reader.startPass(header->width, header->height);
  for (std::uint32_t y = 0; y < header->height; ++y) {
    if (auto row = reader.nextRow(); !row) throw std::runtime_error(row.error().message);
  }
  if (auto end = reader.finish(); !end) throw std::runtime_error(end.error().message);
}

template <class Read>
double medianCpu(const Read& read, const fs::path& path, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double start = cpuSeconds();
    read(path);
    times.push_back(cpuSeconds() - start);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("%-24s %10s %14s %12s %8s\n", "picture", "file MB", "libpng+zlib ms", "ISA-L ms",
              "ratio");
  const std::string only = argc > 2 ? argv[2] : "";
  for (const Picture& picture : pictures()) {
    if (!std::string(picture.name).contains(only)) continue;
    const double libpng = medianCpu(&bench::libpngFullDecode, picture.path, runs);
    const double ours = medianCpu(&readWithRowReader, picture.path, runs);
    std::printf("%-24s %10.1f %14.1f %12.1f %8.2f\n", picture.name,
                static_cast<double>(fs::file_size(picture.path)) / 1e6, libpng * 1e3, ours * 1e3,
                ours / libpng);
  }
  return 0;
}
