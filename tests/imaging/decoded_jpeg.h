#pragma once

// A JPEG decoded by libjpeg on its own, to check the JPEG files this program writes.

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>

namespace imaging {

struct DecodedJpeg {
  std::uint32_t width = 0, height = 0;
  bool baseline = false;
  std::vector<std::pair<int, int>> sampling;
  std::vector<std::uint8_t> rgb;
};

// Decoded by libjpeg itself, independent of the program's decoder.
inline DecodedJpeg decodeWithLibjpeg(const std::string& bytes) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  DecodedJpeg out;
  out.width = cinfo.image_width;
  out.height = cinfo.image_height;
  out.baseline = !cinfo.progressive_mode && !cinfo.arith_code && cinfo.data_precision == 8;
  for (int c = 0; c < cinfo.num_components; ++c) {
    out.sampling.emplace_back(cinfo.comp_info[c].h_samp_factor, cinfo.comp_info[c].v_samp_factor);
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgb.data() + std::size_t{cinfo.output_scanline} * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace imaging
