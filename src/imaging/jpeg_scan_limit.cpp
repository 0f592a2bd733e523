#include "imaging/jpeg_scan_limit.h"

#include <string>

#include "imaging/jpeg_error.h"

namespace imaging::jpeg {

ScanLimit::ScanLimit() {
  manager_.owner = this;
  manager_.progress_monitor = &ScanLimit::monitor;
}

void ScanLimit::attach(jpeg_decompress_struct& cinfo) { cinfo.progress = &manager_; }

Error ScanLimit::error() {
  return unsupportedJpeg("more than " + std::to_string(kMaxScans) + " scans").error();
}

void ScanLimit::monitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  // input_scan_number counts the SOS markers read so far.
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans) return;
  static_cast<Manager*>(cinfo->progress)->owner->exceeded_ = true;
  (*cinfo->err->error_exit)(cinfo);
}

}  // namespace imaging::jpeg
