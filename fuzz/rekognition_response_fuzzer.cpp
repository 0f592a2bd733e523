// libFuzzer target: DetectLabels answers and JSON error answers, as the service's bytes arrive.
// The first byte picks how the rest is read: as a successful answer's body, or as an error
// answer (with or without an X-Amzn-ErrorType header split off the front at the first newline).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "aws/rekognition.h"
#include "intake/screening.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto mode = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  namespace rekognition = aws::rekognition;

  if (mode % 2 == 0) {
    if (auto names = rekognition::parseLabelNames(input)) {
      const Verdict verdict = judgeLabels(std::move(*names));
      const std::string line = formatLabels(verdict.labels);
      if (line.front() != '[' || line.back() != ']') __builtin_trap();
    }
    return 0;
  }

  net::Response response;
  response.status = 400 + mode % 200;
  std::string_view body = input;
  if (mode & 0x80) {
    const std::size_t newline = input.find('\n');
    if (newline != std::string_view::npos) {
      response.headers.push_back({"X-Amzn-ErrorType", std::string(input.substr(0, newline))});
      body = input.substr(newline + 1);
    }
  }
  response.body = std::string(body);
  const std::string code = rekognition::errorCode(response);
  const Error error = rekognition::responseError(response);
  // The error's text starts with its code, and a code read for retries is the same code.
  if (error.message.compare(0, error.type.size(), error.type) != 0) __builtin_trap();
  if (!code.empty() && error.type != code) __builtin_trap();
  return 0;
}
