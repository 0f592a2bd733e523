#pragma once

#include <cstdio>

#include "base/error.h"
#include "imaging/pixel_sink.h"

namespace imaging {

// Decodes `file` by its first bytes: the PNG signature (89 50 4E 47 0D 0A 1A 0A) selects the
// PNG decoder, the JPEG start-of-image marker (FF D8) the JPEG decoder; anything else, a file
// too short for either included, fails with "image: unknown format".
Status decodeImage(std::FILE* file, PixelSink& sink);

// The size the header of `file` gives, read by the decoder decodeImage picks, which stops right
// after the header; the decoder's error when the file has no header it can read.
Result<ImageHeader> readImageHeader(std::FILE* file);

}  // namespace imaging
