#include "aws/rekognition.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "aws/client.h"
#include "aws/error_text.h"
#include "base/base64.h"
#include "net/status_kind.h"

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

constexpr std::string_view kOpen = R"({"Image":{"Bytes":")";
constexpr std::string_view kClose = R"("}})";
// Base64 groups encoded per image read: 48 KiB in, 64 KiB out.
constexpr std::size_t kGroupsPerRead = 16384;

// Copies what `text` holds from `offset` on into the front of `into`; the count copied.
std::size_t copyFrom(std::string_view text, std::uint64_t offset, std::span<char> into) {
  const std::size_t n =
      std::min<std::size_t>(into.size(), text.size() - static_cast<std::size_t>(offset));
  std::copy_n(text.data() + offset, n, into.data());
  return n;
}

}  // namespace

DetectLabelsBody::DetectLabelsBody(const net::BodySource& image) : image_(image) {
  raw_.reserve(3 * kGroupsPerRead);
  encoded_.reserve(4 * kGroupsPerRead + 1);
}

std::uint64_t DetectLabelsBody::size() const {
  return kOpen.size() + base64::encodedLength(image_.size()) + kClose.size();
}

Status DetectLabelsBody::read(std::uint64_t offset, std::span<char> into) const {
  const std::uint64_t encodedEnd = kOpen.size() + base64::encodedLength(image_.size());
  while (!into.empty()) {
    std::size_t copied = 0;
    if (offset < kOpen.size()) {
      copied = copyFrom(kOpen, offset, into);
    } else if (offset < encodedEnd) {
      // Whole 3-byte groups encode on their own, so any stretch of the encoding is made from
      // the groups under it.
      const std::uint64_t at = offset - kOpen.size();
      const std::uint64_t group = at / 4;
      const auto skip = static_cast<std::size_t>(at % 4);
      const std::uint64_t groups = std::min<std::uint64_t>(
          {kGroupsPerRead, (encodedEnd - kOpen.size()) / 4 - group, (skip + into.size() + 3) / 4});
      const std::uint64_t first = 3 * group;
      raw_.resize(static_cast<std::size_t>(std::min(3 * groups, image_.size() - first)));
      if (Status read = image_.read(first, raw_); !read) return read;
      encoded_.clear();
      base64::append(encoded_, raw_);
      copied = copyFrom(encoded_, skip, into);
    } else {
      copied = copyFrom(kClose, offset - encodedEnd, into);
    }
    offset += copied;
    into = into.subspan(copied);
  }
  return {};
}

Status BytesBody::read(std::uint64_t offset, std::span<char> into) const {
  std::copy_n(bytes_.data() + offset, into.size(), into.data());
  return {};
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

Result<std::vector<std::string>> detectLabels(const Session& session,
                                              const net::BodySource& image) {
  if (image.size() == 0) return std::unexpected(invalidParameter("DetectLabelsInput.Image.Bytes"));
  const DetectLabelsBody body(image);
  ServiceRequest request;
  request.method = "POST";
  request.headers = {{"X-Amz-Target", "RekognitionService.DetectLabels"},
                     {"Content-Type", "application/x-amz-json-1.1"}};
  request.bodySource = &body;
  const Client client(session, "rekognition", errorCode);
  auto response = client.send(request);
  if (!response) return std::unexpected(response.error());
  if (!net::isSuccess(response->status)) return std::unexpected(responseError(*response));
  auto names = parseLabelNames(response->body);
  if (!names) {
    return std::unexpected(serviceError("SerializationError", "failed decoding JSON RPC response",
                                        response->status, requestId(*response)));
  }
  return std::move(*names);
}

}  // namespace aws::rekognition
