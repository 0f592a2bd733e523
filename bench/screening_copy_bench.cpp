// The screening copy of pictures beyond the service's inline limits: time of makeScreeningCopy
// against the codec's own full decode of the same file (libjpeg-turbo to RGB, libpng to RGB),
// and the peak resident memory of one copy in a fresh process.
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "imaging/screening_copy.h"
#include "natural_picture.h"

// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>

namespace {

namespace fs = std::filesystem;

struct Picture {
  const char* name;
  std::uint32_t width, height;
  bool png;
};

constexpr Picture kPictures[] = {
    {"png_20mp", 5472, 3648, true},             // a 20 MP camera's size, well over 5 MB as PNG
    {"baseline_jpeg_12000x8000", 12000, 8000, false},  // sides over 10,000
};

fs::path picturePath(const Picture& picture) {
  const fs::path dir = fs::temp_directory_path() / "imaging-bench";
  fs::create_directories(dir);
  const fs::path path = dir / (std::string(picture.name) + (picture.png ? ".png" : ".jpg"));
  if (fs::exists(path)) return path;
  const fs::path partial = path.string() + ".partial";
  if (picture.png) {
    bench::writeNaturalPng(partial, picture.width, picture.height);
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

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void libjpegFullDecode(const fs::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file.get());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  std::vector<JSAMPLE> row(std::size_t{cinfo.output_width} * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

void libpngFullDecode(const fs::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file.get());
  png_read_info(png, info);
  std::vector<png_byte> row(png_get_rowbytes(png, info));
  for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

template <class Step>
double bestMilliseconds(Step&& step, int runs) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

long peakResidentKib(const char* self, const char* caseName) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    execl(self, self, "--peak-rss", caseName, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  char text[64] = {};
  const ssize_t got = read(pipeFds[0], text, sizeof text - 1);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtol(text, nullptr, 10);
}

// In the child: one copy, then VmHWM (ru_maxrss would carry the forking parent's peak).
int measureOnce(const std::string& caseName) {
  for (const Picture& picture : kPictures) {
    if (caseName == picture.name) makeCopy(picturePath(picture));
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::printf("%ld\n", std::strtol(line.c_str() + 6, nullptr, 10));
      return 0;
    }
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak-rss") == 0) return measureOnce(argv[2]);
  const int runs = argc == 2 ? std::atoi(argv[1]) : 5;
  std::printf("%-26s %10s %8s %14s %16s %10s\n", "picture", "file MB", "copy ms", "full decode ms",
              "copy / decode", "peak MiB");
  for (const Picture& picture : kPictures) {
    const fs::path path = picturePath(picture);
    const double copy = bestMilliseconds([&] { makeCopy(path); }, runs);
    const double decode = bestMilliseconds(
        [&] { picture.png ? libpngFullDecode(path) : libjpegFullDecode(path); }, runs);
    std::printf("%-26s %10.1f %8.0f %14.0f %16.2f %10.1f\n", picture.name,
                static_cast<double>(fs::file_size(path)) / 1e6, copy, decode, copy / decode,
                static_cast<double>(peakResidentKib("/proc/self/exe", picture.name)) / 1024);
  }
  std::printf("%-26s %65.1f\n", "(process, no picture)",
              static_cast<double>(peakResidentKib("/proc/self/exe", "none")) / 1024);
  return 0;
}
