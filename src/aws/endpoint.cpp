#include "aws/endpoint.h"

#include "base/ascii.h"
#include "net/url_text.h"

namespace aws {
namespace {

// A service id as it stands in a variable name: upper case, '-' and ' ' as '_'.
std::string variableName(std::string_view service) {
  std::string out(service);
  for (char& c : out) {
    c = ascii::toUpper(c);
    if (c == '-' || c == ' ') c = '_';
  }
  return out;
}

}  // namespace

std::string Endpoint::url(std::string_view path, std::string_view hostPrefix) const {
  std::string out = scheme;
  // Nothing is put between these parts, so hostPrefix must bring any separator and path its
  // leading '/'.
  out.append("://").append(hostPrefix).append(host).append(basePath).append(path);
  return out;
}

Result<Endpoint> parseEndpoint(std::string_view url) {
  const auto invalid = [&](std::string_view why) {
    return fail(ErrorKind::BadInput, "InvalidEndpointURL",
                "InvalidEndpointURL: invalid endpoint URL \"" + std::string(url) +
                    "\": " + std::string(why));
  };
  Endpoint endpoint;
  const std::optional<net::UrlParts> parts = net::splitUrl(url);
  if (!parts || !parts->authority) return invalid("no scheme");
  const std::string_view scheme = parts->scheme;
  if (ascii::equalsIgnoreCase(scheme, "https")) {
    endpoint.scheme = "https";
  } else if (ascii::equalsIgnoreCase(scheme, "http")) {
    endpoint.scheme = "http";
  } else {
    return invalid("scheme is not http or https");
  }
  if (parts->query || parts->fragment) return invalid("query or fragment");
  const std::string_view authority = *parts->authority;
  if (authority.empty()) return invalid("no host");
  if (authority.find('@') != std::string_view::npos) return invalid("user information");
  // Plain char is signed on x86_64 and unsigned on arm64: a test for "below 0x20" on it would
  // refuse bytes from 0x80 up on one and take them on the other. A host is ASCII (IDNs come
  // as Punycode), so both refuse them.
  for (char c : authority) {
    if (c == ' ' || ascii::isControl(c) || !ascii::isAscii(c))
      return invalid("bad character in host");
  }
  endpoint.host = std::string(authority);
  std::string_view path = parts->path;
  while (path.ends_with('/')) path.remove_suffix(1);
  endpoint.basePath = std::string(path);
  endpoint.custom = true;
  return endpoint;
}

Result<Endpoint> resolveEndpoint(std::string_view service, std::string_view region,
                                 const Environment& environment) {
  std::string url = environment("AWS_ENDPOINT_URL_" + variableName(service));
  if (url.empty()) url = environment("AWS_ENDPOINT_URL");
  if (!url.empty()) return parseEndpoint(url);
  return Endpoint{"https", std::string(service) + "." + std::string(region) + ".amazonaws.com", "",
                  false};
}

}  // namespace aws
