#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/session.h"
#include "error.h"
#include "net/http_client.h"

// Amazon Rekognition over its JSON 1.1 protocol: POST "/" with the operation in X-Amz-Target.
namespace aws::rekognition {

struct JsonError {
  std::string code;  // the shape name: "__type" after any '#', else X-Amzn-ErrorType before ':'
  std::string message;
};

// {"Image":{"Bytes":"<base64 of image>"}}
std::string detectLabelsBody(std::string_view image);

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

// Label names DetectLabels finds in an image given inline. An empty image is refused before
// anything is sent.
Result<std::vector<std::string>> detectLabels(const Session& session, std::string_view image);

}  // namespace aws::rekognition
