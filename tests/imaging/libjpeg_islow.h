#pragma once

// libjpeg-turbo's islow inverse DCT, to check the decoder's direct one against: the form that
// jpeg_start_decompress installs on this machine (its SIMD one, or the C one under
// JSIMD_FORCENONE=1), and the C function jpeg_idct_islow itself. Each runs on any coefficient
// block and multiplier table. Shared by the tests, the IDCT fuzzer and the IDCT benchmark.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>
// After jpeglib.h, whose types it uses (a line of its own, so that sorting keeps the order).
#include <jpegint.h>

// Exported by libjpeg-turbo, declared only in its internal jdct.h.
extern "C" void jpeg_idct_islow(j_decompress_ptr cinfo, jpeg_component_info* compptr,
                                JCOEFPTR coef_block, JSAMPARRAY output_buf, JDIMENSION output_col);

namespace islowtest {

using Block = std::array<std::int16_t, 64>;
using Samples = std::array<std::array<std::uint8_t, 8>, 8>;

// A decompressor started on a one-block gray picture, raw output and islow: its IDCT entry and
// component, whose multiplier table each run overwrites.
class LibjpegIslow {
 public:
  LibjpegIslow() {
    compress();
    decompress_.err = jpeg_std_error(&errors_);
    errors_.error_exit = &fail;
    jpeg_create_decompress(&decompress_);
    jpeg_mem_src(&decompress_, file_, fileSize_);
    jpeg_read_header(&decompress_, TRUE);
    decompress_.raw_data_out = TRUE;
    decompress_.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&decompress_);
    installed_ = decompress_.idct->inverse_DCT[0];
  }
  ~LibjpegIslow() {
    jpeg_destroy_decompress(&decompress_);
    std::free(file_);
  }
  LibjpegIslow(const LibjpegIslow&) = delete;
  LibjpegIslow& operator=(const LibjpegIslow&) = delete;

  // The installed form.
  Samples installed(const Block& coefficients, const Block& multipliers) {
    return run(installed_, coefficients, multipliers);
  }
  // The C form.
  Samples reference(const Block& coefficients, const Block& multipliers) {
    return run(&jpeg_idct_islow, coefficients, multipliers);
  }

 private:
  [[noreturn]] static void fail(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    throw std::runtime_error(text);
  }

  void compress() {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = &fail;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &file_, &fileSize_);
    cinfo.image_width = 8;
    cinfo.image_height = 8;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::array<JSAMPLE, 8> row{};
    for (int y = 0; y < 8; ++y) {
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
  }

  Samples run(inverse_DCT_method_ptr idct, const Block& coefficients, const Block& multipliers) {
    jpeg_component_info* component = &decompress_.comp_info[0];
    std::memcpy(component->dct_table, multipliers.data(), sizeof multipliers);
    Block input = coefficients;  // libjpeg's IDCT takes a non-const block
    Samples out{};
    std::array<JSAMPROW, 8> rows{};
    for (int y = 0; y < 8; ++y) rows[y] = out[y].data();
    idct(&decompress_, component, input.data(), rows.data(), 0);
    return out;
  }

  unsigned char* file_ = nullptr;
  unsigned long fileSize_ = 0;
  jpeg_error_mgr errors_{};
  jpeg_decompress_struct decompress_{};
  inverse_DCT_method_ptr installed_ = nullptr;
};

}  // namespace islowtest
