#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"

// What one invocation did, as its CloudWatch embedded metric entry counts it: one entry per
// invocation, when the deployment names a namespace (PIPELINE_METRICS_NAMESPACE).
struct InvocationRecord {
  enum class Outcome { Failed, Refused, Published };
  Outcome outcome = Outcome::Failed;
  std::string failedStage;          // the stage of a failure: DownloadImage, Resize, ...
  bool passedOnUnscreened = false;  // no verdict from the label call, and the picture went on
  bool thumbnailScreened = false;   // the thumbnail went through the label call too
  // The stages' times and the picture's size, for the stages that ran.
  std::optional<double> downloadMs, labelMs, pictureMs, uploadMs;
  std::optional<std::uint64_t> pictureBytes;
};

// Where the entries go: the namespace, and the function's name as the one dimension's value.
struct MetricSettings {
  std::string metricNamespace;  // empty: no entry is written
  std::string functionName;
};

// PIPELINE_METRICS_NAMESPACE, and AWS_LAMBDA_FUNCTION_NAME ("function", the local endpoint's
// name, when it is not set).
MetricSettings metricSettingsFrom(const Environment& environment);

// The entry as one JSON object (CloudWatch's embedded metric format): under the dimension
// FunctionName every count, zeros included, and the times and size the invocation has; for a
// failure also Failed under FunctionName and Stage. `requestId` rides along as a property.
std::string metricEntry(const InvocationRecord& record, const MetricSettings& settings,
                        std::string_view requestId, std::chrono::system_clock::time_point now);

// Milliseconds since `start`, for the record's times.
double millisecondsSince(std::chrono::steady_clock::time_point start);
