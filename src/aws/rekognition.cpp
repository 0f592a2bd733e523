#include "aws/rekognition.h"

#include <nlohmann/json.hpp>

#include "aws/client.h"
#include "aws/crypto.h"
#include "aws/error_text.h"

namespace aws::rekognition {
namespace {

using nlohmann::json;

std::string shapeName(std::string_view type) {
  const std::size_t hash = type.rfind('#');
  if (hash != std::string_view::npos) type.remove_prefix(hash + 1);
  return std::string(type);
}

std::string requestId(const net::Response& response) {
  return std::string(response.header("x-amzn-RequestId").value_or(""));
}

bool isSuccess(long status) { return status >= 200 && status < 300; }

}  // namespace

std::string detectLabelsBody(std::string_view image) {
  static constexpr std::string_view kOpen = R"({"Image":{"Bytes":")";
  static constexpr std::string_view kClose = R"("}})";
  std::string body;
  body.reserve(kOpen.size() + (image.size() + 2) / 3 * 4 + kClose.size());
  body.append(kOpen);
  crypto::appendBase64(body, image);
  body.append(kClose);
  return body;
}

std::optional<std::vector<std::string>> parseLabelNames(std::string_view body) {
  const json document = json::parse(body, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  std::vector<std::string> names;
  const auto labels = document.find("Labels");
  if (labels == document.end() || labels->is_null()) return names;
  if (!labels->is_array()) return std::nullopt;
  for (const json& label : *labels) {
    if (!label.is_object()) return std::nullopt;
    const auto name = label.find("Name");
    if (name == label.end() || name->is_null()) continue;
    if (!name->is_string()) return std::nullopt;
    names.push_back(name->get<std::string>());
  }
  return names;
}

std::optional<JsonError> parseJsonError(std::string_view body,
                                        std::optional<std::string_view> errorTypeHeader) {
  JsonError error;
  if (errorTypeHeader) {
    const std::string_view header = errorTypeHeader->substr(0, errorTypeHeader->find(':'));
    error.code = shapeName(header);
  }
  if (body.empty()) return error;
  const json document = json::parse(body, nullptr, false);
  // A proxy's or load balancer's page in place of the service's JSON still has the header.
  if (!document.is_object()) return error.code.empty() ? std::nullopt : std::optional(error);
  if (const auto type = document.find("__type"); type != document.end() && type->is_string()) {
    error.code = shapeName(type->get_ref<const std::string&>());
  }
  for (const char* key : {"message", "Message"}) {
    const auto message = document.find(key);
    if (message != document.end() && message->is_string()) {
      error.message = message->get<std::string>();
      break;
    }
  }
  return error;
}

std::string errorCode(const net::Response& response) {
  const auto error = parseJsonError(response.body, response.header("X-Amzn-ErrorType"));
  return error ? error->code : std::string();
}

Error responseError(const net::Response& response) {
  const auto error = parseJsonError(response.body, response.header("X-Amzn-ErrorType"));
  if (!error) {
    return serviceError("SerializationError", "failed decoding JSON RPC error response",
                        response.status, requestId(response));
  }
  return serviceError(error->code.empty() ? "UnknownError" : error->code, error->message,
                      response.status, requestId(response));
}

Result<std::vector<std::string>> detectLabels(const Session& session, std::string_view image) {
  if (image.empty()) return std::unexpected(invalidParameter("DetectLabelsInput.Image.Bytes"));
  const std::string body = detectLabelsBody(image);
  ServiceRequest request;
  request.method = "POST";
  request.headers = {{"X-Amz-Target", "RekognitionService.DetectLabels"},
                     {"Content-Type", "application/x-amz-json-1.1"}};
  request.body = body;
  const Client client(session, "rekognition", errorCode);
  auto response = client.send(request);
  if (!response) return std::unexpected(response.error());
  if (!isSuccess(response->status)) return std::unexpected(responseError(*response));
  auto names = parseLabelNames(response->body);
  if (!names) {
    return std::unexpected(serviceError("SerializationError", "failed decoding JSON RPC response",
                                        response->status, requestId(*response)));
  }
  return std::move(*names);
}

}  // namespace aws::rekognition
