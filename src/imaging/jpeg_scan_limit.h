#pragma once

#include <cstddef>
#include <cstdio>

#include "base/error.h"

// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>

namespace imaging::jpeg {

// Each scan of a progressive (or multi-scan sequential) file is decoded over the whole picture,
// so a file of many small legal scans costs many full decodes. Encoders write few: libjpeg's
// progressive defaults 6 (gray), 10 (Y'CbCr), 14 (other 3-component) and 18 (4-component), and
// its scan-script reader, which cjpeg and jpegtran -scans use, takes at most 100. A legal
// gray progression can run to 704.
inline constexpr int kMaxScans = 100;

// Whether the file has reached scan kMaxScans + 1. Checked from libjpeg's progress monitor,
// which it calls before each row of blocks it reads, so the decoding stops before that scan's
// data is read.
bool beyondScanLimit(const jpeg_decompress_struct& cinfo);

// The failure to report when the limit stopped the decoding.
Error scanLimitError();

}  // namespace imaging::jpeg
