#pragma once

#include <cstdio>

#include "base/error.h"
#include "imaging/pixel_sink.h"

namespace imaging {

// Decodes a PNG (ISO/IEC 15948) from the start of `file` into `sink`: every colour type and
// bit depth, interlaced or not, tRNS honoured, 16-bit samples kept until the sink takes them.
// Streams row by row and keeps only the pixels the sink asks for; reads the file through IEND,
// so a fault anywhere in it fails the decoding. Ancillary chunks other than tRNS are skipped
// after their CRC is checked. The image data's zlib stream is inflated to its end, so a stream
// that is cut short, damaged or fails its Adler-32 after the last row fails the picture too.
Status decodePng(std::FILE* file, PixelSink& sink);

}  // namespace imaging
