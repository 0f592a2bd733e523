/*
 * Cuts URL texts apart by position, without changing or checking their characters. splitUrl does
 * the cutting; the host and user information functions take the authority from it and search that
 * for '@' and ':'. Ranges are offsets into the caller's text, and returned views point into it, so
 * that text must outlive them.
 */
#include "net/url_text.h"

#include "base/ascii.h"
#include "base/percent_encoding.h"

namespace net {
namespace {

// Length of "scheme:" at the start, or 0 (RFC 3986 3.1).
std::size_t schemeLength(std::string_view url) {
  // A port can pass for a scheme's end: "host:80/x" gives 5, with "host" as the scheme, while
  // "host/x" stops at the '/' and gives 0.
  if (url.empty() || !ascii::isAlpha(url[0])) return 0;
  for (std::size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return i + 1;
    if (!ascii::isAlpha(c) && !ascii::isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// The authority, user information included; nothing without a "//" after the scheme.
std::optional<std::string_view> authorityOf(std::string_view url) {
  const std::optional<UrlParts> parts = splitUrl(url);
  return parts ? parts->authority : std::nullopt;
}

// Position and length of the user information, the '@' excluded; nothing when absent.
std::optional<TextRange> userInfoSpan(std::string_view url) {
  std::optional<std::string_view> authority = authorityOf(url);
  if (!authority) return std::nullopt;
  std::size_t at = authority->rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return TextRange{static_cast<std::size_t>(authority->data() - url.data()), at};
}

}  // namespace

std::optional<UrlParts> splitUrl(std::string_view url) {
  const std::size_t length = schemeLength(url);
  if (length == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = url.substr(0, length - 1);
  std::string_view rest = url.substr(length);
  // The fragment goes first, since a '?' after the '#' belongs to it: "a:b#c?d" has the fragment
  // "c?d" and no query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    // The search starts behind the "//". For "//h/x" it finds 3, which leaves "h" as authority and
    // "/x" as path; "///x" gives an authority that is present but empty.
    const std::size_t slash = rest.find('/', 2);
    parts.authority = rest.substr(2, slash == std::string_view::npos ? slash : slash - 2);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  parts.path = rest;
  return parts;
}

std::string_view hostPortOf(std::string_view url) {
  std::optional<std::string_view> authority = authorityOf(url);
  if (!authority) return {};
  std::size_t at = authority->rfind('@');
  return at == std::string_view::npos ? *authority : authority->substr(at + 1);
}

std::string schemeOf(std::string_view url) {
  std::size_t length = schemeLength(url);
  if (length == 0) return {};
  return ascii::lowered(url.substr(0, length - 1));
}

std::optional<TextRange> passwordRange(std::string_view url) {
  std::optional<TextRange> info = userInfoSpan(url);
  if (!info) return std::nullopt;
  std::size_t colon = url.substr(info->begin, info->length).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return TextRange{info->begin + colon + 1, info->length - colon - 1};
}

std::string redactPassword(std::string_view url) {
  std::optional<TextRange> password = passwordRange(url);
  if (!password) return std::string(url);
  std::string out(url);
  out.replace(password->begin, password->length, "***");
  return out;
}

// Without a '#', find gives npos and substr keeps the whole text.
std::string_view withoutFragment(std::string_view url) { return url.substr(0, url.find('#')); }

std::string withoutUserInfo(std::string_view url) {
  std::optional<TextRange> info = userInfoSpan(url);
  if (!info) return std::string(url);
  std::string out(url.substr(0, info->begin));
  // The extra 1 skips the '@'.
  out += url.substr(info->begin + info->length + 1);
  return out;
}

std::optional<Credentials> credentialsOf(std::string_view url) {
  std::optional<TextRange> info = userInfoSpan(url);
  if (!info) return std::nullopt;
  std::string_view text = url.substr(info->begin, info->length);
  std::size_t colon = text.find(':');
  // Split first, decoded after, so an encoded colon stays in its part: "a%3Ab:c" is user "a:b",
  // password "c".
  if (colon == std::string_view::npos) return Credentials{percent::decode(text), {}};
  return Credentials{percent::decode(text.substr(0, colon)),
                     percent::decode(text.substr(colon + 1))};
}

}  // namespace net
