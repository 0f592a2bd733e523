#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace lambda {

// The mobile application that made the call, from the client-context header.
struct ClientApplication {
  std::string installationId;
  std::string appTitle;
  std::string appVersionCode;
  std::string appPackageName;
};

struct ClientContext {
  ClientApplication client;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> custom;
};

// The Amazon Cognito identity that made the call, from the cognito-identity header.
struct CognitoIdentity {
  std::string cognitoIdentityId;
  std::string cognitoIdentityPoolId;
};

// What the runtime tells the handler about one invocation.
struct Context {
  std::string requestId;
  std::int64_t deadlineMs = 0;  // milliseconds since the epoch; 0 when there is none
  std::string invokedFunctionArn;
  std::string traceId;  // the X-Ray trace header; empty when there is none
  CognitoIdentity identity;
  ClientContext clientContext;
};

}  // namespace lambda
