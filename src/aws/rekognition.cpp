/*
 * Sends DetectLabels requests and turns the JSON answers into label names or error values. An
 * image source is read piece by piece into a DetectLabelsBodyMaker, and the finished body goes to
 * the overload that sends it through Client with its precomputed hash. A success status leads to
 * parseLabelNames, any other status to responseError. That error path and the retry classifier
 * errorCode both rely on parseJsonError, so they see the same code.
 */
#include "aws/rekognition.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "aws/client.h"
#include "aws/error_text.h"
#include "net/status_kind.h"

namespace aws::rekognition {
namespace {

using nlohmann::json;

// Keeps what follows the last '#': "example#ThrottlingException" gives "ThrottlingException", and
// text without '#' stays whole. The retry rules compare bare names, so a prefix left on would keep
// a throttling code from matching.
std::string shapeName(std::string_view type) {
  const std::size_t hash = type.rfind('#');
  if (hash != std::string_view::npos) type.remove_prefix(hash + 1);
  return std::string(type);
}

std::string requestId(const net::Response& response) {
  return std::string(response.header("x-amzn-RequestId").value_or(""));
}

}  // namespace

// The caller keeps offset + into.size() within size(); the copy doesn't check it.
Status BytesBody::read(std::uint64_t offset, std::span<char> into) const {
  std::copy_n(bytes_.data() + offset, into.size(), into.data());
  return {};
}

std::optional<std::vector<std::string>> parseLabelNames(std::string_view body) {
  // With exceptions turned off, malformed JSON yields a discarded value, which is not an object
  // and so ends in nullopt.
  const json document = json::parse(body, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  std::vector<std::string> names;
  const auto labels = document.find("Labels");
  // A missing or null "Labels" means an image with no labels, an empty list; a value of another
  // type means the body can't be trusted as an answer, so nullopt.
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
    // "InvalidImageException:extra" is cut to "InvalidImageException"; with no ':' find gives npos
    // and substr keeps the whole header.
    const std::string_view header = errorTypeHeader->substr(0, errorTypeHeader->find(':'));
    error.code = shapeName(header);
  }
  // An empty body is still an answer: without the header both fields stay empty, which
  // responseError reports as "UnknownError" rather than as a decoding failure.
  if (body.empty()) return error;
  const json document = json::parse(body, nullptr, false);
  // A proxy's or load balancer's page in place of the service's JSON still has the header.
  if (!document.is_object()) return error.code.empty() ? std::nullopt : std::optional(error);
  // Runs after the header was read, so a "__type" in the body replaces the header's code.
  if (const auto type = document.find("__type"); type != document.end() && type->is_string()) {
    error.code = shapeName(type->get_ref<const std::string&>());
  }
  // Both spellings are accepted, the lowercase one first; a value that isn't a string is passed
  // over.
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
                                              const DetectLabelsBody& body) {
  if (body.imageBytes == 0) {
    return std::unexpected(invalidParameter("DetectLabelsInput.Image.Bytes"));
  }
  ServiceRequest request;
  request.method = "POST";
  request.headers = {{"X-Amz-Target", "RekognitionService.DetectLabels"},
                     {"Content-Type", "application/x-amz-json-1.1"}};
  request.body = body.text;
  request.payloadHash = body.sha256Hex;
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

Result<std::vector<std::string>> detectLabels(const Session& session,
                                              const net::BodySource& image) {
  const std::uint64_t size = image.size();
  if (size == 0) return std::unexpected(invalidParameter("DetectLabelsInput.Image.Bytes"));
  // The bound equals the announced size, so the maker can't drop the image for being too long.
  DetectLabelsBodyMaker maker(size);
  maker.begin(size);
  // Whole groups of 3 per read, 48 KiB: a read's encoding stays in the cache for its hash.
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 3 << 14)), '\0');
  // The last read is cut to what is left: 100000 bytes are read as 49152, 49152 and 1696.
  for (std::uint64_t offset = 0; offset < size;) {
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
    if (Status read = image.read(offset, std::span(buffer.data(), length)); !read) {
      return std::unexpected(std::move(read.error()));
    }
    maker.take(std::as_bytes(std::span(buffer.data(), length)));
    offset += length;
  }
  // finish has a value here: begin was given this size, and the loop ends only once exactly that
  // many bytes were taken, since a failed read returns earlier.
  return detectLabels(session, *maker.finish(size));
}

}  // namespace aws::rekognition
