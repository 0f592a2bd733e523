#pragma once

#include <string>

#include "base/error.h"

// Stores the file `src` as the object `dest` in `bucket` through an S3 upload manager made from
// the process-wide session; the object's location, version and ETag are not kept.
Status Upload(const std::string& src, const std::string& dest, const std::string& bucket);
