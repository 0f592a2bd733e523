#pragma once

#include <filesystem>
#include <string>

// What the benchmarks share: the codecs' own full decodes as references, and peak memory
// measured in a fresh process per case.
namespace bench {

// libjpeg-turbo's default decode of the whole file to RGB, row by row: the reference the
// thumbnail's decoding is measured against. Gives the number of rows decoded; throws
// std::runtime_error when the file cannot be opened.
unsigned libjpegFullDecode(const std::filesystem::path& path);

// libpng's decode of every row (of every pass), with no transforms.
void libpngFullDecode(const std::filesystem::path& path);

// Runs `self --peak-rss CASE` and gives the KiB it prints (see printPeakResidentKib); -1 when
// the child failed.
long peakResidentKib(const char* self, const char* caseName);

// In that child, after running the case: prints this process's VmHWM in KiB. VmHWM belongs to
// the process image (ru_maxrss would carry the forking parent's peak across exec). 0 on success.
int printPeakResidentKib();

}  // namespace bench
