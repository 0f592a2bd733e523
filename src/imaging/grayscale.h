#pragma once

#include <string>

#include "base/error.h"

namespace imaging {

// Writes an 8-bit grayscale PNG of the PNG or JPEG picture `srcFile` (in the request, the
// thumbnail file) to `dest`, pixel for pixel at the picture's own size.
Status Grayscale(const std::string& srcFile, const std::string& dest);

}  // namespace imaging
