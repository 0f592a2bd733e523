#pragma once

#include <filesystem>

namespace bench {

// libjpeg-turbo's default decode of the whole JPEG at `path` to RGB, row by row: the reference
// the thumbnail's decoding is measured against. Gives the number of rows decoded.
unsigned libjpegFullDecode(const std::filesystem::path& path);

}  // namespace bench
