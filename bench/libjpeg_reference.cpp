/*
 * Decodes a whole JPEG to RGB with libjpeg's default settings, overwriting a single row buffer for
 * each scanline, and returns how many rows came out.
 */
#include "libjpeg_reference.h"

#include <cstdio>
#include <memory>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace bench {

unsigned libjpegFullDecode(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  // A file that cannot be opened is reported as zero rows.
  if (!file) return 0;
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file.get());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // output_width is settled by jpeg_start_decompress, so the buffer is sized after it, at three
  // samples per RGB pixel.
  std::vector<JSAMPLE> row(std::size_t{cinfo.output_width} * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  const unsigned decoded = cinfo.output_scanline;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return decoded;
}

}  // namespace bench
