// libFuzzer target: S3 answers as the upload reads them — the XML error body (with the status
// and headers it comes with) and CreateMultipartUpload's result.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "publication/s3_error.h"
#include "publication/s3_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (const auto error = publication::parseS3Error(body)) {
    // Whatever the document holds comes back as members, never more than it held.
    if (error->code.size() + error->message.size() > size) __builtin_trap();
  }
  if (const auto uploadId = publication::parseUploadId(body)) {
    if (uploadId->empty() || uploadId->size() > size) __builtin_trap();
  }

  // The first byte picks the status, so the 301 and the status-text fallbacks are reached too;
  // the rest is the body, and also a header value.
  net::Response response;
  response.status = size > 0 ? 200 + data[0] * 2 : 500;
  response.body = std::string(body.substr(size > 0 ? 1 : 0));
  response.headers.push_back({"x-amz-bucket-region", std::string(body.substr(0, 16))});
  const Error error = publication::s3ServiceError(response, "eu-central-1");
  if (error.message.find("\n\tstatus code: ") == std::string::npos) __builtin_trap();
  (void)publication::s3ErrorCode(response);
  return 0;
}
