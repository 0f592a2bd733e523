/*
 * Signs a request with AWS Signature Version 4 by building each stage as text and feeding it to
 * the next. sign drives the whole path: it adds the date and token headers, canonicalises the
 * request, hashes it into the string to sign, derives a key for the scope and appends the
 * Authorization header. The header set is computed once and used for both the canonical request
 * and the SignedHeaders list, because the two must agree. The functions keep no state between
 * calls.
 */
#include "aws/sigv4.h"

#include <algorithm>
#include <ctime>
#include <tuple>

#include "aws/uri.h"
#include "base/ascii.h"
#include "base/hex.h"
#include "base/percent_encoding.h"

namespace aws::sigv4 {
namespace {

// Trims the value and folds each run of spaces (and tabs) into one space, as the canonical form
// of a header value requires.
std::string canonicalValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool pendingSpace = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // A space is only noted here and written when a further character follows, which drops
      // trailing blanks; leading ones are dropped because `out` is still empty. "  a \t b "
      // becomes "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

// The same text goes into the string to sign and into the Credential field, for example
// "20150830/eu-central-1/s3/aws4_request".
std::string Scope::text() const { return date + "/" + region + "/" + service + "/aws4_request"; }

bool isSignedHeader(std::string_view name) {
  static constexpr std::string_view kUnsigned[] = {"authorization",
                                                   "connection",
                                                   "expect",
                                                   "keep-alive",
                                                   "proxy-authorization",
                                                   "proxy-connection",
                                                   "te",
                                                   "transfer-encoding",
                                                   "upgrade",
                                                   "user-agent",
                                                   "x-amzn-trace-id"};
  // The comparison ignores case, so "User-Agent" is left out as well as "user-agent".
  return std::none_of(std::begin(kUnsigned), std::end(kUnsigned),
                      [&](std::string_view u) { return ascii::equalsIgnoreCase(u, name); });
}

std::string canonicalUri(std::string_view path, PathRule rule) {
  // An empty path is signed as "/", even under the rule that otherwise takes the path unchanged.
  if (rule == PathRule::AsSent) return path.empty() ? std::string("/") : std::string(path);
  const std::string normalized = uri::normalizePath(path);
  std::string out;
  out.reserve(normalized.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t slash = normalized.find('/', at);
    // Encoding segment by segment keeps the slashes literal while the '%' of an already encoded
    // path is encoded again: "/a%20b" becomes "/a%2520b". For the last segment `slash` is npos,
    // and substr cuts the oversized count at the end of the string.
    out.append(percent::encode(std::string_view(normalized).substr(at, slash - at)));
    if (slash == std::string::npos) break;
    out.push_back('/');
    at = slash + 1;
  }
  return out;
}

std::string canonicalQuery(std::span<const QueryParam> query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const QueryParam& p : query)
    encoded.emplace_back(percent::encode(p.name), percent::encode(p.value));
  // Sorting must follow encoding, since encoding can change the order: "é" becomes "%C3%A9" and
  // sorts before "a", though its raw bytes sort after it. Equal names are ordered by value.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out.append(name).append("=").append(value);
  }
  return out;
}

CanonicalHeaders canonicalHeaders(std::span<const net::Header> headers) {
  struct Entry {
    std::string name;
    std::size_t position;  // repeated headers keep their order, their values joined by commas
    std::string value;
    bool operator<(const Entry& other) const {
      return std::tie(name, position) < std::tie(other.name, other.position);
    }
  };
  std::vector<Entry> entries;
  for (const net::Header& h : headers) {
    if (!isSignedHeader(h.name)) continue;
    // Names are lowered before the sort so that differently cased repeats end up side by side. The
    // position breaks ties between them, as std::sort does not keep the order of equal elements.
    entries.push_back({ascii::lowered(h.name), entries.size(), canonicalValue(h.value)});
  }
  std::sort(entries.begin(), entries.end());
  CanonicalHeaders out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool repeat = i > 0 && entries[i].name == entries[i - 1].name;
    if (repeat) {
      // Removes the newline that ended the previous value so this one can join it: "a:1\n"
      // followed by a second "a" of 2 becomes "a:1,2\n". The name is not listed again in
      // signedHeaders.
      out.block.pop_back();
      out.block.append(",").append(entries[i].value).append("\n");
      continue;
    }
    if (!out.signedHeaders.empty()) out.signedHeaders.push_back(';');
    out.signedHeaders.append(entries[i].name);
    out.block.append(entries[i].name).append(":").append(entries[i].value).append("\n");
  }
  return out;
}

namespace {

std::string canonicalRequestWith(const SigningRequest& request, const CanonicalHeaders& headers,
                                 PathRule rule) {
  std::string out;
  out.append(request.method).append("\n");
  out.append(canonicalUri(request.path, rule)).append("\n");
  out.append(canonicalQuery(request.query)).append("\n");
  // The block already ends in a newline, so this one produces the empty line that separates the
  // headers from the list of their names.
  out.append(headers.block).append("\n");
  out.append(headers.signedHeaders).append("\n");
  out.append(request.payloadHash);
  return out;
}

}  // namespace

std::string canonicalRequest(const SigningRequest& request, PathRule rule) {
  return canonicalRequestWith(request, canonicalHeaders(request.headers), rule);
}

// Four lines: algorithm, timestamp, scope and the hash of the canonical request. The timestamp's
// day must match the scope's date, which sign ensures by cutting one from the other.
std::string stringToSign(std::string_view amzDate, const Scope& scope,
                         std::string_view canonicalRequest) {
  std::string out(kAlgorithm);
  out.append("\n").append(amzDate).append("\n").append(scope.text()).append("\n");
  out.append(crypto::sha256Hex(canonicalRequest));
  return out;
}

// Each HMAC result keys the next, over date, region, service and a fixed ending, so the order
// matters and the key fits just that scope.
crypto::SecretDigest signingKey(std::string_view secretAccessKey, const Scope& scope) {
  std::string seed = "AWS4";
  seed.append(secretAccessKey);
  const auto seedBytes =
      std::span(reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  crypto::SecretDigest key = crypto::hmacSha256(seedBytes, scope.date);
  // The seed holds the secret key in the clear and is wiped once the first HMAC is done; seedBytes
  // points into it and must not be used after this.
  crypto::wipe(seed);
  key = crypto::hmacSha256(key.bytes, scope.region);
  key = crypto::hmacSha256(key.bytes, scope.service);
  return crypto::hmacSha256(key.bytes, "aws4_request");
}

std::string signature(const crypto::SecretDigest& key, std::string_view stringToSign) {
  return hex::lower(crypto::hmacSha256(key.bytes, stringToSign).bytes);
}

std::string authorization(std::string_view accessKeyId, const Scope& scope,
                          std::string_view signedHeaders, std::string_view signature) {
  std::string out(kAlgorithm);
  out.append(" Credential=").append(accessKeyId).append("/").append(scope.text());
  out.append(", SignedHeaders=").append(signedHeaders);
  out.append(", Signature=").append(signature);
  return out;
}

std::string amzDate(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // Sixteen characters, as in "20150830T123600Z", and the terminating NUL.
  char text[17];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

void sign(std::vector<net::Header>& headers, std::string_view method, std::string_view path,
          std::span<const QueryParam> query, std::string_view payloadHash, PathRule rule,
          const Credentials& credentials, std::string_view region, std::string_view service,
          std::chrono::system_clock::time_point time) {
  // The time is formatted once, so the header, the scope and the string to sign cannot disagree
  // when a second or a day passes.
  const std::string date = amzDate(time);
  // These headers go in before the canonical set is built, so they are signed too. Calling this
  // again on the same vector would add a second X-Amz-Date.
  headers.push_back({"X-Amz-Date", date});
  if (!credentials.sessionToken.empty()) {
    headers.push_back({"X-Amz-Security-Token", credentials.sessionToken});
  }
  const Scope scope{date.substr(0, 8), std::string(region), std::string(service)};
  // The request holds a view of `headers`, and growing the vector may move its storage, so nothing
  // may be appended until the canonical request is built.
  const SigningRequest request{method, path, query, headers, payloadHash};
  const CanonicalHeaders canonicalHeaderSet = canonicalHeaders(headers);
  const std::string canonical = canonicalRequestWith(request, canonicalHeaderSet, rule);
  const crypto::SecretDigest key = signingKey(credentials.secretAccessKey, scope);
  const std::string sig = signature(key, stringToSign(date, scope, canonical));
  headers.push_back({"Authorization", authorization(credentials.accessKeyId, scope,
                                                    canonicalHeaderSet.signedHeaders, sig)});
}

}  // namespace aws::sigv4
