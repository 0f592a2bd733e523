#include "publication/upload_manager.h"

#include <algorithm>
#include <span>
#include <utility>

#include "aws/crypto.h"
#include "aws/error_text.h"
#include "net/status_kind.h"
#include "publication/addressing.h"
#include "publication/s3_error.h"
#include "publication/s3_xml.h"

namespace publication {
namespace {

// Each body carries its own MD5 so S3 refuses bytes damaged on the way (BadDigest); the client
// adds its SHA-256 as X-Amz-Content-Sha256 and signs both.
void addContentMd5(aws::ServiceRequest& request) {
  // The hash covers `request.body` as it is now, so the body must be set before this call and left
  // alone after it.
  request.headers.push_back({"Content-MD5", aws::crypto::md5Base64(request.body)});
}

// Exactly the bytes of `range`, for a body that must be held whole (its MD5 goes in a header).
Result<std::string> readRange(const net::BodyFile& body, ByteRange range) {
  std::string bytes(range.length, '\0');
  if (Status read = body.read(range.offset, bytes); !read) {
    return std::unexpected(
        aws::wrappedError(kReadRequestBody, "read upload data failed", read.error()));
  }
  return bytes;
}

// Keeps the kind of the cause but replaces its type with `kMultipartUpload`. The upload id is in
// the text so that the upload can still be found if the abort fails too.
Error multipartFailed(const std::string& uploadId, const Error& cause) {
  return aws::MessageBuilder{}
      .own(aws::errorText(kMultipartUpload, "upload multipart failed"))
      .own("\n\tupload id: ")
      .outside(uploadId)
      .own("\ncaused by: ")
      .cause(cause)
      .error(cause.kind, kMultipartUpload);
}

}  // namespace

Status validateObjectInput(std::string_view operation, std::string_view bucket,
                           std::string_view key) {
  if (!bucket.empty() && !key.empty()) return {};
  const std::string bucketField = std::string(operation) + ".Bucket";
  const std::string keyField = std::string(operation) + ".Key";
  // The findings are views into the two strings above, which must live until `invalidParameter`
  // has returned. Both fields are checked before failing, so one error can name
  // "PutObjectInput.Bucket" and "PutObjectInput.Key" together.
  std::vector<std::string_view> findings;
  if (bucket.empty()) findings.push_back(bucketField);
  if (key.empty()) findings.push_back(keyField);
  return std::unexpected(aws::invalidParameter(findings));
}

// The session is held by reference and must outlive the manager.
UploadManager::UploadManager(const aws::Session& session)
    : session_(session), client_(session, "s3", s3ErrorCode, std::string(kManagerToken)) {}

Status UploadManager::upload(std::string_view bucket, std::string_view key,
                             const net::BodyFile& body, const HashedBody* expected) const {
  if (Status opened = body.status(); !opened) {
    return std::unexpected(
        aws::wrappedError(kReadRequestBody, "unable to initialize upload", opened.error()));
  }
  const std::uint64_t length = body.size();
  if (fitsOnePut(length)) return putObject(bucket, key, body, length, expected);
  return multipartUpload(bucket, key, body, length);
}

// Fills in only the method and the address; callers add the query, the body and the MD5 where they
// need them.
aws::ServiceRequest UploadManager::objectRequest(std::string method, std::string_view bucket,
                                                 std::string_view key) const {
  RequestTarget target = objectTarget(client_.endpoint(), bucket, key);
  aws::ServiceRequest request;
  request.method = std::move(method);
  request.path = std::move(target.path);
  request.hostPrefix = std::move(target.hostPrefix);
  return request;
}

Result<net::Response> UploadManager::answered(Result<net::Response> outcome) const {
  if (!outcome) return outcome;
  if (!net::isSuccess(outcome->status)) {
    return std::unexpected(s3ServiceError(*outcome, session_.region));
  }
  return outcome;
}

Status UploadManager::putObject(std::string_view bucket, std::string_view key,
                                const net::BodyFile& body, std::uint64_t length,
                                const HashedBody* expected) const {
  if (auto valid = validateObjectInput("PutObjectInput", bucket, key); !valid) return valid;
  const auto bytes = readRange(body, ByteRange{0, length});
  if (!bytes) return std::unexpected(bytes.error());
  aws::ServiceRequest request = objectRequest("PUT", bucket, key);
  request.body = *bytes;
  // The digests go with the bytes they were worked out from, never with what took their place.
  if (expected != nullptr &&
      std::ranges::equal(std::as_bytes(std::span(*bytes)), std::as_bytes(expected->bytes))) {
    request.headers.push_back({"Content-MD5", expected->md5Base64});
    request.payloadHash = expected->sha256Hex;
  } else {
    addContentMd5(request);
  }
  const auto outcome = answered(client_.send(request));
  if (!outcome) return std::unexpected(outcome.error());
  return {};
}

Status UploadManager::multipartUpload(std::string_view bucket, std::string_view key,
                                      const net::BodyFile& body, std::uint64_t length) const {
  // Checked before the create request, so bad input leaves no upload behind.
  if (auto valid = validateObjectInput("CreateMultipartUploadInput", bucket, key); !valid) {
    return valid;
  }
  aws::ServiceRequest create = objectRequest("POST", bucket, key);
  // The "uploads" parameter without a value is what makes this POST a CreateMultipartUpload.
  create.query.push_back({"uploads", ""});
  const auto created = answered(client_.send(create));
  if (!created) return std::unexpected(created.error());
  // Until the id is parsed there is nothing to name in an abort, so failures up to here return
  // directly.
  const auto uploadId = parseUploadId(created->body);
  if (!uploadId) return std::unexpected(uploadId.error());

  auto etags = uploadParts(bucket, key, *uploadId, body, length);
  // Completion is tried only when every part has an ETag; otherwise the part error takes its place
  // and goes through the same abort below.
  Status done = etags ? completeUpload(bucket, key, *uploadId, *etags)
                      : Status(std::unexpected(etags.error()));
  if (!done) {
    abortUpload(bucket, key, *uploadId);
    return std::unexpected(multipartFailed(*uploadId, done.error()));
  }
  return {};
}

Result<std::vector<std::string>> UploadManager::uploadParts(std::string_view bucket,
                                                            std::string_view key,
                                                            const std::string& uploadId,
                                                            const net::BodyFile& body,
                                                            std::uint64_t length) const {
  const PartPlan plan = planParts(length);
  std::vector<std::string> etags;
  etags.reserve(plan.count);
  // Parts go in rounds of kPartsInFlight, each read just before it is sent, so no more than
  // that many part buffers exist at once.
  for (std::uint64_t first = 0; first < plan.count; first += kPartsInFlight) {
    // The last round may be short: a 30 MiB body has six parts, sent as indexes 0 to 4 and then 5
    // alone.
    const std::uint64_t end = std::min<std::uint64_t>(first + kPartsInFlight, plan.count);
    std::vector<std::string> bytes;
    std::vector<aws::ServiceRequest> requests;
    bytes.reserve(end - first);
    requests.reserve(end - first);
    // The whole round is read before any of it is sent, so a read error sends nothing from this
    // round. Parts of earlier rounds may already be stored, and the caller's abort deals with
    // them.
    for (std::uint64_t index = first; index < end; ++index) {
      auto part = readRange(body, partRange(plan, index, length));
      if (!part) return std::unexpected(part.error());
      bytes.push_back(std::move(*part));
    }
    for (std::uint64_t index = first; index < end; ++index) {
      aws::ServiceRequest request = objectRequest("PUT", bucket, key);
      request.query.push_back({"partNumber", std::to_string(index + 1)});
      request.query.push_back({"uploadId", uploadId});
      // `bytes` is complete before the first request is built and lives until the round ends, so
      // the data stays in place while it is sent.
      request.body = bytes[index - first];
      addContentMd5(request);
      requests.push_back(std::move(request));
    }
    // ETags are appended in the order of the outcomes and later numbered by position, so outcomes
    // must come in the order of `requests`. The first failed one in that order is the error
    // returned.
    for (auto& outcome : client_.sendAll(requests)) {
      auto part = answered(std::move(outcome));
      if (!part) return std::unexpected(part.error());
      const auto etag = part->header("ETag");
      // The completion document has to name each part by its ETag, so a part without one cannot be
      // used even though it was accepted.
      if (!etag || etag->empty()) {
        return fail(ErrorKind::Refused, std::string(kSerializationError),
                    aws::errorText(kSerializationError, "UploadPart response has no ETag"));
      }
      etags.emplace_back(*etag);
    }
  }
  return etags;
}

Status UploadManager::completeUpload(std::string_view bucket, std::string_view key,
                                     const std::string& uploadId,
                                     const std::vector<std::string>& etags) const {
  const std::string document = completeMultipartBody(etags);
  aws::ServiceRequest request = objectRequest("POST", bucket, key);
  request.query.push_back({"uploadId", uploadId});
  request.body = document;
  const auto outcome = answered(client_.send(request));
  if (!outcome) return std::unexpected(outcome.error());
  // S3 may answer 200 and still fail the completion, with an <Error> document as the body.
  if (parseS3Error(outcome->body))
    return std::unexpected(s3ServiceError(*outcome, session_.region));
  return {};
}

void UploadManager::abortUpload(std::string_view bucket, std::string_view key,
                                const std::string& uploadId) const {
  aws::ServiceRequest request = objectRequest("DELETE", bucket, key);
  // The upload id is essential: a DELETE on the same path without it would delete the object
  // stored under the key.
  request.query.push_back({"uploadId", uploadId});
  // The upload's own failure is what the caller needs; a failed abort leaves parts that a
  // bucket lifecycle rule for incomplete uploads removes.
  (void)client_.send(request);
}

}  // namespace publication
