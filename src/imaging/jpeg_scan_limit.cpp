#include "imaging/jpeg_scan_limit.h"

#include <string>

#include "imaging/jpeg_error.h"

namespace imaging::jpeg {

// input_scan_number counts the SOS markers read so far.
bool beyondScanLimit(const jpeg_decompress_struct& cinfo) {
  return cinfo.input_scan_number > kMaxScans;
}

Error scanLimitError() {
  return unsupportedJpeg("more than " + std::to_string(kMaxScans) + " scans").error();
}

}  // namespace imaging::jpeg
