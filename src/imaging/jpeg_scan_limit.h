#pragma once

#include <cstddef>
#include <cstdio>

#include "error.h"

// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>

namespace imaging::jpeg {

// Each scan of a progressive (or multi-scan sequential) file is decoded over the whole picture,
// so a file of many small legal scans costs many full decodes. Encoders write few: libjpeg's
// progressive defaults 6 (gray), 10 (Y'CbCr), 14 (other 3-component) and 18 (4-component), and
// its scan-script reader, which cjpeg and jpegtran -scans use, takes at most 100. A legal
// gray progression can run to 704.
inline constexpr int kMaxScans = 100;

// libjpeg's progress hook, which it calls before each row of blocks it reads into the picture's
// coefficient buffer: stops the decoding through libjpeg's error exit once the file reaches scan
// kMaxScans + 1, before that scan's data is read.
class ScanLimit {
 public:
  ScanLimit();
  ScanLimit(const ScanLimit&) = delete;
  ScanLimit& operator=(const ScanLimit&) = delete;

  // Call after jpeg_create_decompress, which clears the hook.
  void attach(jpeg_decompress_struct& cinfo);

  // Whether the error exit was this limit's.
  bool exceeded() const { return exceeded_; }

  // The failure to report when exceeded.
  static Error error();

 private:
  static void monitor(j_common_ptr cinfo);

  struct Manager : jpeg_progress_mgr {
    ScanLimit* owner = nullptr;
  };

  Manager manager_{};
  bool exceeded_ = false;
};

}  // namespace imaging::jpeg
