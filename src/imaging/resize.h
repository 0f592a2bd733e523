#pragma once

#include <string>

#include "base/error.h"

namespace imaging {

// Writes a 400 x 400 nearest-neighbour thumbnail of the PNG or JPEG picture `srcFile` to
// `dest` as PNG: stretched or squeezed to the square, nothing cropped or padded.
Status Resize(const std::string& srcFile, const std::string& dest);

}  // namespace imaging
