#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/detect_labels_body.h"
#include "aws/session.h"
#include "base/error.h"
#include "net/http_client.h"

// Amazon Rekognition over its JSON 1.1 protocol: POST "/" with the operation in X-Amz-Target.
namespace aws::rekognition {

struct JsonError {
  std::string code;  // the shape name: "__type" after any '#', else X-Amzn-ErrorType before ':'
  std::string message;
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

// Label names DetectLabels finds in the image `body` holds, the request signed with the body's
// hash and sent from memory. An empty image is refused before anything is sent.
Result<std::vector<std::string>> detectLabels(const Session& session, const DetectLabelsBody& body);

// The same for an image read from `image` once, its body made as it is read (so held whole in
// memory: 4/3 of the image). An image that fails to be read gives its own error (type
// "ReadError", kind LocalIo, for a net::BodyFile) and nothing is sent.
Result<std::vector<std::string>> detectLabels(const Session& session, const net::BodySource& image);

}  // namespace aws::rekognition
