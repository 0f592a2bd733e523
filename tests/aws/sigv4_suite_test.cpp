// The aws-c-auth Signature Version 4 cases, one stage per test, so a failure names the stage.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "aws/crypto.h"
#include "aws/sigv4.h"
#include "aws/uri.h"
#include "base/percent_encoding.h"
#include "support/read_file.h"

namespace {

namespace fs = std::filesystem;
using aws::sigv4::PathRule;
using aws::sigv4::QueryParam;

// Holds one subdirectory per case, with the request, its context and the expected text of each
// signing stage.
const fs::path kSuite = fs::path(TEST_DATA_DIR) / "sigv4";

// Turns "a%20b" into "a b": at the '%' it reads the two digits, then skips them. A '%' with fewer
// than two characters after it is copied as it stands, and '+' is not turned into a space. Two
// characters that do not start with a hex digit make std::stoi throw.
std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One case: the request of request.txt in the form the signer takes, and its context.
struct Case {
  std::string method;
  std::string path;  // as it goes on the wire for the case's path rule
  PathRule rule = PathRule::NormalizeAndEncode;
  std::vector<QueryParam> query;
  std::vector<net::Header> headers;  // request.txt's, then those the signer adds before signing
  std::string payloadHash;
  aws::Credentials credentials;
  std::string region;
  std::string service;
  std::chrono::system_clock::time_point time;
};

// Reads the context first, then request.txt from top to bottom through a single stream: request
// line, headers up to the blank line, and the rest as the body. The order matters because each
// step starts where the last one stopped. The headers a signer would add come at the end, since
// they need the time and the payload hash.
Case load(const std::string& name) {
  const fs::path dir = kSuite / name;
  const auto context = nlohmann::json::parse(readFile(dir / "context.json"));
  Case c;
  c.credentials = aws::Credentials(context["credentials"]["access_key_id"].get<std::string>(),
                                   context["credentials"]["secret_access_key"].get<std::string>(),
                                   context["credentials"].value("token", std::string()));
  c.region = context["region"].get<std::string>();
  c.service = context["service"].get<std::string>();
  std::tm tm{};
  strptime(context["timestamp"].get<std::string>().c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // timegm takes the fields as UTC. mktime would apply the machine's time zone and could shift the
  // signing date.
  c.time = std::chrono::system_clock::from_time_t(timegm(&tm));

  const std::string request = readFile(dir / "request.txt");
  std::istringstream lines(request);
  std::string line;
  std::getline(lines, line);
  c.method = line.substr(0, line.find(' '));
  // The target runs from the first space to the last, so spaces inside a path survive: "GET /a b
  // HTTP/1.1" gives "/a b".
  const std::string target =
      line.substr(c.method.size() + 1, line.rfind(' ') - c.method.size() - 1);
  const std::string rawPath = target.substr(0, target.find('?'));
  if (target.find('?') != std::string::npos) {
    std::string_view query = std::string_view(target).substr(target.find('?') + 1);
    while (!query.empty()) {
      const std::string_view pair = query.substr(0, query.find('&'));
      // The first '=' splits the pair, so a value may contain more of them. A name without '='
      // gets an empty value.
      const std::size_t equals = pair.find('=');
      c.query.push_back(
          {percentDecode(pair.substr(0, equals)),
           equals == std::string_view::npos ? "" : percentDecode(pair.substr(equals + 1))});
      // The 1 is for the '&', which the last pair lacks; min keeps the removal within the view.
      // For "a=1&b" it removes 4 characters, then min(1, 2) = 1.
      query.remove_prefix(std::min(query.size(), pair.size() + 1));
    }
  }
  while (std::getline(lines, line) && !line.empty()) {
    if (line.front() == ' ' || line.front() == '\t') {  // an obsolete folded line (RFC 9112 5.2)
      // A folded line needs a header before it to extend. Its leading blanks are kept, leaving the
      // collapsing of spaces to the canonical form under test.
      c.headers.back().value += " " + line;
      continue;
    }
    const std::size_t colon = line.find(':');
    c.headers.push_back({line.substr(0, colon), line.substr(colon + 1)});
  }
  std::string body;
  // With '\0' as the delimiter the read takes everything left, newlines included. A request
  // without a body leaves the string empty, and the hash is then that of empty input.
  std::getline(lines, body, '\0');

  // The raw path of a case is signed encoded once: as the normalised path of a non-S3 service,
  // or as an S3 key encoded for the wire and signed as sent.
  if (context["normalize"].get<bool>()) {
    c.path = rawPath;
  } else {
    c.path = percent::encodeKeepingSlashes(rawPath);
    c.rule = PathRule::AsSent;
  }
  c.payloadHash = aws::crypto::sha256Hex(body);
  // Added before signing because the canonical request covers the headers in this list.
  c.headers.push_back({"X-Amz-Date", aws::sigv4::amzDate(c.time)});
  if (context["sign_body"].get<bool>())
    c.headers.push_back({"X-Amz-Content-Sha256", c.payloadHash});
  if (!c.credentials.sessionToken.empty()) {
    c.headers.push_back({"X-Amz-Security-Token", c.credentials.sessionToken});
  }
  return c;
}

aws::sigv4::Scope scopeOf(const Case& c) {
  // The scope uses the date alone, the first 8 characters: 20150830T123600Z gives 20150830.
  return {aws::sigv4::amzDate(c.time).substr(0, 8), c.region, c.service};
}

std::string canonicalOf(const Case& c) {
  return aws::sigv4::canonicalRequest({c.method, c.path, c.query, c.headers, c.payloadHash},
                                      c.rule);
}

std::string expected(const std::string& name, const char* file) {
  // Trailing newlines belong to the file, not to the expected text, and would otherwise make every
  // comparison fail.
  std::string text = readFile(kSuite / name / file);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kSuite)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting keeps the tests in the same order on each
  // machine.
  std::sort(names.begin(), names.end());
  return names;
}

class SigV4Suite : public testing::TestWithParam<std::string> {};

TEST_P(SigV4Suite, CanonicalRequest) {
  EXPECT_EQ(canonicalOf(load(GetParam())), expected(GetParam(), "header-canonical-request.txt"));
}

TEST_P(SigV4Suite, StringToSign) {
  const Case c = load(GetParam());
  // Taken from the suite's file and not computed by canonicalOf, so an error in the canonical form
  // cannot fail this stage as well. The signature test takes its string to sign from a file for
  // the same reason.
  const std::string canonical = expected(GetParam(), "header-canonical-request.txt");
  EXPECT_EQ(aws::sigv4::stringToSign(aws::sigv4::amzDate(c.time), scopeOf(c), canonical),
            expected(GetParam(), "header-string-to-sign.txt"));
}

TEST_P(SigV4Suite, Signature) {
  const Case c = load(GetParam());
  const auto key = aws::sigv4::signingKey(c.credentials.secretAccessKey, scopeOf(c));
  EXPECT_EQ(aws::sigv4::signature(key, expected(GetParam(), "header-string-to-sign.txt")),
            expected(GetParam(), "header-signature.txt"));
}

// The whole signer: the headers it adds are those of the signed request, Authorization included.
TEST_P(SigV4Suite, SignedRequestHeaders) {
  Case c = load(GetParam());
  std::vector<net::Header> headers;
  for (const auto& h : c.headers) {
    // sign has to add these two itself, so they are left out of its input. X-Amz-Content-Sha256
    // stays, as the caller supplies it.
    if (h.name != "X-Amz-Date" && h.name != "X-Amz-Security-Token") headers.push_back(h);
  }
  aws::sigv4::sign(headers, c.method, c.path, c.query, c.payloadHash, c.rule, c.credentials,
                   c.region, c.service, c.time);
  const std::string signedRequest = expected(GetParam(), "header-signed-request.txt");
  for (const char* name : {"Authorization", "X-Amz-Date", "X-Amz-Security-Token"}) {
    // The leading newline ties the match to the start of a line, so a name that merely appears
    // inside another header is not found.
    const auto line = signedRequest.find(std::string("\n") + name + ":");
    const auto added = std::find_if(headers.begin(), headers.end(),
                                    [&](const net::Header& h) { return h.name == name; });
    // A header missing from the expected request, such as the token for credentials without one,
    // must not be added either.
    if (line == std::string::npos) {
      EXPECT_EQ(added, headers.end()) << name;
      continue;
    }
    // line is the position of the newline, so the 2 covers that and the colon: for X-Amz-Date the
    // value starts at line + 12. If the value ends the text, the find below returns npos and
    // substr takes the rest.
    const std::size_t from = line + 2 + std::string_view(name).size();
    ASSERT_NE(added, headers.end()) << name;
    EXPECT_EQ(added->value, signedRequest.substr(from, signedRequest.find('\n', from) - from));
  }
}

// The cases come from the directory listing, so a new subdirectory runs through all four tests
// without a change here.
INSTANTIATE_TEST_SUITE_P(AwsCAuth, SigV4Suite, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& param) {
                           std::string name = param.param;
                           // googletest allows just letters, digits and underscores in a parameter
                           // name, so "get-vanilla" is shown as "get_vanilla". Two directories
                           // that differ only in '-' and '_' would clash.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
