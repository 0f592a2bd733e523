#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/session.h"
#include "base/error.h"
#include "net/http_client.h"

// Amazon Rekognition over its JSON 1.1 protocol: POST "/" with the operation in X-Amz-Target.
namespace aws::rekognition {

struct JsonError {
  std::string code;  // the shape name: "__type" after any '#', else X-Amzn-ErrorType before ':'
  std::string message;
};

// The request body {"Image":{"Bytes":"<base64 of image>"}}, encoded as it is read: a read
// takes the image's bytes for just the base64 groups it covers, through buffers of a fixed size,
// so the body costs the same memory whatever the picture's size.
class DetectLabelsBody final : public net::BodySource {
 public:
  explicit DetectLabelsBody(const net::BodySource& image);

  // 19 + 4 * ceil(n / 3) + 3 bytes for an image of n bytes.
  std::uint64_t size() const override;
  Status read(std::uint64_t offset, std::span<char> into) const override;

 private:
  const net::BodySource& image_;
  mutable std::string raw_;      // image bytes of the groups being encoded
  mutable std::string encoded_;  // their base64
};

// A body held in memory, as a source (a picture made for screening).
class BytesBody final : public net::BodySource {
 public:
  explicit BytesBody(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Status read(std::uint64_t offset, std::span<char> into) const override;

 private:
  std::string_view bytes_;
};

// The Name of every label in a DetectLabels answer, in order; a label without a name is skipped.
// Nothing when the body is not a DetectLabels answer.
std::optional<std::vector<std::string>> parseLabelNames(std::string_view body);

// The code and message of an error answer; both "" when the answer names none. `errorTypeHeader`
// is the X-Amzn-ErrorType header, used when the body has no "__type". Nothing when the body is
// not a JSON object and no header names a code.
std::optional<JsonError> parseJsonError(std::string_view body,
                                        std::optional<std::string_view> errorTypeHeader);

// The error code of an answer, for retry classification.
std::string errorCode(const net::Response& response);

// The error value of an answer that is not a success.
Error responseError(const net::Response& response);

// Label names DetectLabels finds in an image given inline, read from `image` as the request is
// hashed and sent. An empty image is refused before anything is sent; an image that fails to
// be read for the hash gives its own error (type "ReadError", kind LocalIo, for a net::BodyFile).
Result<std::vector<std::string>> detectLabels(const Session& session, const net::BodySource& image);

}  // namespace aws::rekognition
