#pragma once

#include <cstdio>

#include "base/error.h"
#include "imaging/pixel_sink.h"

namespace imaging::testing {

// The PNG decoder as libpng (with zlib) does it, the oracle the decoder is tested and fuzzed
// against: the same calls into the sink, the same pixels, the same verdict and error text,
// except where the decoder is stricter than libpng on purpose (a zlib stream that does not end
// well after the last row, see decodePng).
Status decodePngWithLibpng(std::FILE* file, PixelSink& sink);

}  // namespace imaging::testing
