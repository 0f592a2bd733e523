#include "lambda/invocation_headers.h"

#include <cstdint>
#include <limits>

#include "base/decimal.h"
#include "lambda/json_record.h"

namespace lambda {

Result<std::int64_t> parseDeadline(std::optional<std::string_view> value) {
  const auto failure = [] {
    return fail(ErrorKind::BadInput, "InvokeParseError",
                "failed to parse contents of header: " + std::string(kDeadlineHeader));
  };
  if (!value) return failure();
  std::string_view digits = *value;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  const std::optional<std::uint64_t> parsed = decimal::parse<std::uint64_t>(digits);
  if (!parsed) return failure();
  const std::uint64_t magnitude = *parsed;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (magnitude > kMax + (negative ? 1 : 0)) return failure();
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

Result<ClientContext> parseClientContext(std::string_view json) {
  ClientContext context;
  const json::Field client[] = {
      {.name = "installation_id", .text = &context.client.installationId},
      {.name = "app_title", .text = &context.client.appTitle},
      {.name = "app_version_code", .text = &context.client.appVersionCode},
      {.name = "app_package_name", .text = &context.client.appPackageName},
  };
  const json::Field fields[] = {
      {.name = "Client", .record = client, .recordType = "ClientApplication"},
      {.name = "env", .textMap = &context.env},
      {.name = "custom", .textMap = &context.custom},
  };
  if (Status decoded = json::decodeRecord(json, "ClientContext", fields); !decoded) {
    return std::unexpected(withContext("failed to unmarshal client context json: ", decoded.error(),
                                       decoded.error().type));
  }
  return context;
}

Result<CognitoIdentity> parseCognitoIdentity(std::string_view json) {
  CognitoIdentity identity;
  const json::Field fields[] = {
      {.name = "cognitoIdentityId", .text = &identity.cognitoIdentityId},
      {.name = "cognitoIdentityPoolId", .text = &identity.cognitoIdentityPoolId},
  };
  if (Status decoded = json::decodeRecord(json, "CognitoIdentity", fields); !decoded) {
    return std::unexpected(withContext(
        "failed to unmarshal cognito identity json: ", decoded.error(), decoded.error().type));
  }
  return identity;
}

}  // namespace lambda
