#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http_client.h"

// S3's error answers as error values in the AWS SDKs' text form.
namespace publication {

// The reason phrase of a status code as S3's error codes are made from it: net::reasonPhrase
// but for four codes whose former phrases S3 keeps; "" for codes with none.
std::string_view s3ReasonPhrase(long status);

// The error code an S3 answer names in its XML body, "" when it names none: what the retry
// decision reads (SlowDown, InternalError, ...).
std::string s3ErrorCode(const net::Response& response);

// The error for an S3 answer that is not a success:
//   "Code: message\n\tstatus code: N, request id: RID, host id: HID"
// with code and message from the XML body, or from the status text when the body names none
// (a HEAD answer, an empty or foreign body), and the ids from the x-amz-request-id and
// x-amz-id-2 headers, else from the body. A 301 is S3 saying the bucket lives in another
// region; its text names the bucket's region when x-amz-bucket-region does.
Error s3ServiceError(const net::Response& response, std::string_view region);

inline constexpr std::string_view kBucketRegionError = "BucketRegionError";

}  // namespace publication
