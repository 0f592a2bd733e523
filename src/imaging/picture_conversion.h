#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "imaging/pixel_sink.h"

namespace imaging {

// Decodes `srcFile` into `sink`, then writes the PNG `encode` makes from it to `dest`. The
// destination is created before decoding, so a picture that fails to decode leaves it empty;
// when both paths name the same file it is created only once the picture has been read.
// Every failure to open, create, write or close a file is reported.
Status convertPicture(const std::string& srcFile, const std::string& dest, PixelSink& sink,
                      const std::function<Result<std::vector<std::uint8_t>>()>& encode);

}  // namespace imaging
