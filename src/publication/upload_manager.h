#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "aws/client.h"
#include "aws/session.h"
#include "base/error.h"
#include "net/body_file.h"
#include "publication/part_plan.h"
#include "publication/upload.h"

namespace publication {

// Appended to the client's User-Agent on every request the manager makes.
inline constexpr std::string_view kManagerToken = "S3Manager";

inline constexpr std::string_view kMultipartUpload = "MultipartUpload";

// The type of a body that could not be measured or read.
inline constexpr std::string_view kReadRequestBody = "ReadRequestBody";

// Stores a body as an S3 object: one PutObject for a body of at most one part, else a
// multipart upload with up to kPartsInFlight parts at once, aborted when any step fails so
// no parts are left behind. Made for one call from a session and dropped after it.
class UploadManager {
 public:
  explicit UploadManager(const aws::Session& session);

  // `expected`, if given, spares the hashing of a body of one part that holds exactly its bytes.
  Status upload(std::string_view bucket, std::string_view key, const net::BodyFile& body,
                const HashedBody* expected = nullptr) const;

 private:
  Status putObject(std::string_view bucket, std::string_view key, const net::BodyFile& body,
                   std::uint64_t length, const HashedBody* expected) const;
  Status multipartUpload(std::string_view bucket, std::string_view key, const net::BodyFile& body,
                         std::uint64_t length) const;
  Result<std::vector<std::string>> uploadParts(std::string_view bucket, std::string_view key,
                                               const std::string& uploadId,
                                               const net::BodyFile& body,
                                               std::uint64_t length) const;
  Status completeUpload(std::string_view bucket, std::string_view key, const std::string& uploadId,
                        const std::vector<std::string>& etags) const;
  void abortUpload(std::string_view bucket, std::string_view key,
                   const std::string& uploadId) const;

  aws::ServiceRequest objectRequest(std::string method, std::string_view bucket,
                                    std::string_view key) const;
  // A sent request's error, or its answer when the service gave the wanted status.
  Result<net::Response> answered(Result<net::Response> outcome) const;

  const aws::Session& session_;
  aws::Client client_;
};

// The checks made before anything is sent: bucket and key must not be empty. `operation`
// names the request's input in the text, e.g. "PutObjectInput".
Status validateObjectInput(std::string_view operation, std::string_view bucket,
                           std::string_view key);

}  // namespace publication
