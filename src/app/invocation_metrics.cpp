/*
 * Builds the metric entry by appending to one string. metricEntry first collects each metric as a
 * name, a unit and an already formatted number, then writes the directive that declares them and,
 * after it, the members that hold their values. Both passes walk the same vector, so a declared
 * metric has its value in the entry. Settings, stage and request id go through
 * json_text::appendString, while metric names and units are literals appended unescaped.
 */
#include "app/invocation_metrics.h"

#include <cstdio>
#include <vector>

#include "base/json_text.h"

namespace {

struct Metric {
  std::string_view name;
  std::string_view unit;
  std::string value;  // a JSON number
};

std::string count(bool yes) { return yes ? "1" : "0"; }

// Rounds to three decimals, so 12.3456 becomes "12.346".
std::string milliseconds(double ms) {
  char out[32];
  std::snprintf(out, sizeof out, "%.3f", ms);
  return out;
}

// `dimensions` is finished JSON and goes in unescaped; the names it lists must also be members of
// the entry. Of each metric only name and unit are read here.
void appendDirective(std::string& out, const MetricSettings& settings, std::string_view dimensions,
                     const std::vector<Metric>& metrics) {
  out += "{\"Namespace\":";
  json_text::appendString(out, settings.metricNamespace);
  out += ",\"Dimensions\":[";
  out += dimensions;
  out += "],\"Metrics\":[";
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"Name\":\"";
    out += metrics[i].name;
    out += "\",\"Unit\":\"";
    out += metrics[i].unit;
    out += "\"}";
  }
  out += "]}";
}

// Starts with a comma, so a member must already stand before it; in metricEntry that is "_aws".
void appendMember(std::string& out, std::string_view name, std::string_view text) {
  out += ',';
  json_text::appendString(out, name);
  out += ':';
  json_text::appendString(out, text);
}

}  // namespace

MetricSettings metricSettingsFrom(const Environment& environment) {
  MetricSettings settings{environment("PIPELINE_METRICS_NAMESPACE"),
                          environment("AWS_LAMBDA_FUNCTION_NAME")};
  if (settings.functionName.empty()) settings.functionName = "function";
  return settings;
}

std::string metricEntry(const InvocationRecord& record, const MetricSettings& settings,
                        std::string_view requestId, std::chrono::system_clock::time_point now) {
  using Outcome = InvocationRecord::Outcome;
  const bool failed = record.outcome == Outcome::Failed;
  std::vector<Metric> metrics = {
      {"Published", "Count", count(record.outcome == Outcome::Published)},
      {"Refused", "Count", count(record.outcome == Outcome::Refused)},
      {"PassedOnUnscreened", "Count", count(record.passedOnUnscreened)},
      {"ThumbnailScreened", "Count", count(record.thumbnailScreened)},
      {"Failed", "Count", count(failed)},
  };
  const std::pair<std::string_view, const std::optional<double>*> times[] = {
      {"DownloadMs", &record.downloadMs},
      {"LabelMs", &record.labelMs},
      {"PictureMs", &record.pictureMs},
      {"UploadMs", &record.uploadMs},
  };
  // `*ms` is the optional and `**ms` its number: a time that was not recorded adds no metric,
  // where a count would show 0.
  for (const auto& [name, ms] : times) {
    if (*ms) metrics.push_back({name, "Milliseconds", milliseconds(**ms)});
  }
  if (record.pictureBytes) {
    metrics.push_back({"PictureBytes", "Bytes", std::to_string(*record.pictureBytes)});
  }

  const auto timestamp =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::string out =
      "{\"_aws\":{\"Timestamp\":" + std::to_string(timestamp) + ",\"CloudWatchMetrics\":[";
  appendDirective(out, settings, "[\"FunctionName\"]", metrics);
  // This directive declares Failed a second time, by stage; its value is still written once, by
  // the loop below. Stage must be appended under the same condition.
  if (failed) {
    out += ',';
    appendDirective(out, settings, "[\"FunctionName\",\"Stage\"]",
                    {{"Failed", "Count", count(true)}});
  }
  out += "]}";
  appendMember(out, "FunctionName", settings.functionName);
  if (failed) appendMember(out, "Stage", record.failedStage);
  appendMember(out, "requestId", requestId);
  for (const Metric& metric : metrics) {
    out += ",\"";
    out += metric.name;
    out += "\":";
    out += metric.value;
  }
  out += '}';
  return out;
}

// The steady clock keeps changes of the system time out of the durations.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}
