#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "aws/session.h"
#include "base/error.h"

namespace publication {

// Bytes an upload expects to find in its file, with the digests its request needs worked out
// ahead: when the file holds exactly these bytes, they go out with these digests instead of being
// hashed again. The picture work hashes its PNGs so while the label call is in flight, which takes
// the hashing off the way from the verdict to the uploads.
struct HashedBody {
  std::span<const std::uint8_t> bytes;
  std::string md5Base64;  // for Content-MD5
  std::string sha256Hex;  // the payload's hash in the signature
};

HashedBody hashBody(std::span<const std::uint8_t> bytes);

// Stores the file `src` as the object `dest` in `bucket` through an S3 upload manager made from
// `session`; the object's location, version and ETag are not kept.
// `expected`, if given, is what the caller made the file from (see HashedBody).
Status uploadFile(const aws::Session& session, const std::string& src, const std::string& dest,
                  const std::string& bucket, const HashedBody* expected = nullptr);

}  // namespace publication

// uploadFile with the process-wide session (aws::sess), as the handler calls it.
Status Upload(const std::string& src, const std::string& dest, const std::string& bucket,
              const publication::HashedBody* expected = nullptr);
