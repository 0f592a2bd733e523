/*
 * Decodes whole JPEG and PNG files through one reused row buffer, and measures a case's peak
 * memory by running the benchmark binary again. The parent forks, executes itself with --peak-rss
 * and reads a number from a pipe; the child runs the case and prints its own high-water mark. The
 * two sides have to agree on one decimal KiB figure at the start of standard output.
 */
#include "bench_support.h"

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace bench {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File openFile(const std::filesystem::path& path) {
  File file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot open " + path.string());
  return file;
}

}  // namespace

unsigned libjpegFullDecode(const std::filesystem::path& path) {
  File file = openFile(path);
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  // The standard handlers print the message and exit the process on a fatal error, so the calls
  // below have no error results to test.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file.get());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  std::vector<JSAMPLE> row(std::size_t{cinfo.output_width} * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  const unsigned decoded = cinfo.output_scanline;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return decoded;
}

void libpngFullDecode(const std::filesystem::path& path) {
  File file = openFile(path);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file.get());
  png_read_info(png, info);
  // An interlaced file's passes go through one full-width row, each pass's pixels in place.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  std::vector<png_byte> row(png_get_rowbytes(png, info));
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) {
      png_read_row(png, row.data(), nullptr);
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

long peakResidentKib(const char* self, const char* caseName) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    execl(self, self, "--peak-rss", caseName, static_cast<char*>(nullptr));
    // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, and 127 becomes -1 there.
    _exit(127);
  }
  // While the parent held this write end, read would not see end of file from a child that printed
  // nothing.
  close(pipeFds[1]);
  char text[64] = {};
  const ssize_t got = read(pipeFds[0], text, sizeof text - 1);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtol(text, nullptr, 10);
}

int printPeakResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The prefix is 6 characters long; strtol then skips the blanks and stops before the unit.
    if (line.rfind("VmHWM:", 0) == 0) {
      std::printf("%ld\n", std::strtol(line.c_str() + 6, nullptr, 10));
      return 0;
    }
  }
  return 1;
}

}  // namespace bench
