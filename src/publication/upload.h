#pragma once

#include <string>

#include "aws/session.h"
#include "base/error.h"

namespace publication {

// Stores the file `src` as the object `dest` in `bucket` through an S3 upload manager made from
// `session`; the object's location, version and ETag are not kept.
Status uploadFile(const aws::Session& session, const std::string& src, const std::string& dest,
                  const std::string& bucket);

}  // namespace publication

// uploadFile with the process-wide session (aws::sess), as the handler calls it.
Status Upload(const std::string& src, const std::string& dest, const std::string& bucket);
