#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/credentials.h"
#include "aws/crypto.h"
#include "net/http_client.h"

// AWS Signature Version 4, as separate stages so each can be checked on its own:
// canonical request -> string to sign -> signing key -> signature -> Authorization header.
namespace aws::sigv4 {

// One query parameter, not encoded; signing and the URL use the same encoding of it.
struct QueryParam {
  std::string name;
  std::string value;
};

// How the path enters the canonical request. Every service but S3 signs the normalised path
// encoded once more (so "%20" on the wire is signed as "%2520"); S3 signs the path exactly as sent.
enum class PathRule { NormalizeAndEncode, AsSent };

// What gets signed: the request as it will go on the wire.
struct SigningRequest {
  std::string_view method;
  std::string_view path;  // as sent, already percent-encoded
  std::span<const QueryParam> query;
  std::span<const net::Header> headers;  // including Host and X-Amz-Date
  std::string_view payloadHash;          // lowercase hex SHA-256 of the body, or UNSIGNED-PAYLOAD
};

struct Scope {
  std::string date;  // YYYYMMDD
  std::string region;
  std::string service;

  std::string text() const;  // date/region/service/aws4_request
};

struct CanonicalHeaders {
  std::string block;          // "name:value\n" per signed header, sorted by name
  std::string signedHeaders;  // "name;name;..."
};

inline constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// Headers a proxy or the HTTP layer may add, drop or rewrite on the way; signing them would
// break the signature there.
bool isSignedHeader(std::string_view name);

std::string canonicalUri(std::string_view path, PathRule rule);
std::string canonicalQuery(std::span<const QueryParam> query);
CanonicalHeaders canonicalHeaders(std::span<const net::Header> headers);
std::string canonicalRequest(const SigningRequest& request, PathRule rule);

std::string stringToSign(std::string_view amzDate, const Scope& scope,
                         std::string_view canonicalRequest);
crypto::SecretDigest signingKey(std::string_view secretAccessKey, const Scope& scope);
std::string signature(const crypto::SecretDigest& key, std::string_view stringToSign);
std::string authorization(std::string_view accessKeyId, const Scope& scope,
                          std::string_view signedHeaders, std::string_view signature);

// ISO 8601 basic form in UTC, "20150830T123600Z".
std::string amzDate(std::chrono::system_clock::time_point time);

// Adds X-Amz-Date, X-Amz-Security-Token (when the credentials carry one) and Authorization to
// `headers`, which must already hold Host and every other header that is to be signed.
void sign(std::vector<net::Header>& headers, std::string_view method, std::string_view path,
          std::span<const QueryParam> query, std::string_view payloadHash, PathRule rule,
          const Credentials& credentials, std::string_view region, std::string_view service,
          std::chrono::system_clock::time_point time);

}  // namespace aws::sigv4
