/*
 * Turns S3 answers into error values. The XML body is parsed first; what it lacks is filled from
 * the status phrase, and the ids prefer the headers. s3ErrorCode reads the body alone, so for an
 * answer without a code it gives "" where s3ServiceError would derive one from the status.
 */
#include "publication/s3_error.h"

#include <utility>

#include "aws/error_text.h"
#include "net/status_text.h"
#include "publication/s3_xml.h"

namespace publication {
namespace {

std::string withoutSpaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

std::string headerOr(const net::Response& response, std::string_view name,
                     std::string_view fallback) {
  // An empty header counts as a missing one, so it cannot hide an id the body gives.
  const auto value = response.header(name);
  return std::string(value && !value->empty() ? *value : fallback);
}

}  // namespace

std::string_view s3ReasonPhrase(long status) {
  // RFC 7231's phrases for the codes RFC 9110 renamed: S3 clients know the error codes made
  // from them ("RequestEntityTooLarge" for an answer without a body), so they stay.
  static constexpr std::pair<long, std::string_view> kFormerPhrases[] = {
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {416, "Requested Range Not Satisfiable"},
      {422, "Unprocessable Entity"},
  };
  for (const auto& [code, phrase] : kFormerPhrases) {
    if (code == status) return phrase;
  }
  return net::reasonPhrase(status);
}

std::string s3ErrorCode(const net::Response& response) {
  const auto body = parseS3Error(response.body);
  return body ? body->code : std::string();
}

Error s3ServiceError(const net::Response& response, std::string_view region) {
  // An unreadable body becomes one with empty fields, so the fallbacks below cover both cases.
  const S3ErrorBody body = parseS3Error(response.body).value_or(S3ErrorBody{});
  const std::string requestId = headerOr(response, "x-amz-request-id", body.requestId);
  const std::string hostId = headerOr(response, "x-amz-id-2", body.hostId);
  // Handled before the body's code and message are looked at, so neither shows in the error for a
  // 301; the ids still do.
  if (response.status == 301) {
    std::string message = "incorrect region, the bucket is not in '" + std::string(region) +
                          "' region at endpoint ''";
    if (const auto bucketRegion = response.header("x-amz-bucket-region");
        bucketRegion && !bucketRegion->empty()) {
      message.append(", bucket is in '").append(*bucketRegion).append("' region");
    }
    return aws::serviceError(kBucketRegionError, message, response.status, requestId, hostId);
  }
  const std::string_view status = s3ReasonPhrase(response.status);
  // Code and message fall back separately: a body with only a code keeps it and takes the phrase
  // as message. A 416 without a body gives "RequestedRangeNotSatisfiable" and "Requested Range Not
  // Satisfiable".
  const std::string code = body.code.empty() ? withoutSpaces(status) : body.code;
  const std::string message = body.message.empty() ? std::string(status) : body.message;
  return aws::serviceError(code, message, response.status, requestId, hostId);
}

}  // namespace publication
