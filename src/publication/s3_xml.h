#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

// The S3 XML documents the upload reads and writes. Pure functions over bytes, so they can be
// tested and fuzzed without a server.
namespace publication {

// The members of S3's <Error> document that an error text uses; absent ones stay empty.
struct S3ErrorBody {
  std::string code;
  std::string message;
  std::string requestId;
  std::string hostId;
};

// The <Error> document in `body`; nothing when the body is empty, not well-formed XML, or
// another document.
std::optional<S3ErrorBody> parseS3Error(std::string_view body);

// The UploadId of an <InitiateMultipartUploadResult> (CreateMultipartUpload's answer). Fails with
// type "SerializationError" when the document is malformed or names no upload id.
Result<std::string> parseUploadId(std::string_view body);

// The <CompleteMultipartUpload> request body naming each part by number (from 1) and ETag.
std::string completeMultipartBody(std::span<const std::string> etags);

inline constexpr std::string_view kSerializationError = "SerializationError";

}  // namespace publication
