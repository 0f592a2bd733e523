#include "publication/s3_error.h"

#include "aws/error_text.h"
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
  const auto value = response.header(name);
  return std::string(value && !value->empty() ? *value : fallback);
}

}  // namespace

std::string_view statusText(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::string s3ErrorCode(const net::Response& response) {
  const auto body = parseS3Error(response.body);
  return body ? body->code : std::string();
}

Error s3ServiceError(const net::Response& response, std::string_view region) {
  const S3ErrorBody body = parseS3Error(response.body).value_or(S3ErrorBody{});
  const std::string requestId = headerOr(response, "x-amz-request-id", body.requestId);
  const std::string hostId = headerOr(response, "x-amz-id-2", body.hostId);
  if (response.status == 301) {
    std::string message = "incorrect region, the bucket is not in '" + std::string(region) +
                          "' region at endpoint ''";
    if (const auto bucketRegion = response.header("x-amz-bucket-region");
        bucketRegion && !bucketRegion->empty()) {
      message.append(", bucket is in '").append(*bucketRegion).append("' region");
    }
    return aws::serviceError(kBucketRegionError, message, response.status, requestId, hostId);
  }
  const std::string_view status = statusText(response.status);
  const std::string code = body.code.empty() ? withoutSpaces(status) : body.code;
  const std::string message = body.message.empty() ? std::string(status) : body.message;
  return aws::serviceError(code, message, response.status, requestId, hostId);
}

}  // namespace publication
