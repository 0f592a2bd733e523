#pragma once

#include <optional>
#include <string>
#include <string_view>

// URL texts read as RFC 3986 lays them out, without normalising anything: the scheme before
// the first ':', and for "scheme://" URLs the authority up to the first '/', '?' or '#',
// whose user information ends at its last '@'.
namespace net {

// A URL's parts as RFC 3986 3 lays them out, as written: nothing decoded or normalised.
struct UrlParts {
  std::string_view scheme;                    // without its ':'
  std::optional<std::string_view> authority;  // after "//", user information included
  std::string_view path;
  std::optional<std::string_view> query;     // after the '?'
  std::optional<std::string_view> fragment;  // after the '#'
};

// Nothing when the text does not start with a scheme ("host/pic.jpg", "://host").
std::optional<UrlParts> splitUrl(std::string_view url);

// The scheme in lower case; empty when the text does not start with one (as in "host/pic.jpg").
std::string schemeOf(std::string_view url);

// The authority without its user information ("host:port"); empty when the URL has no
// "//" authority or an empty one ("http:///pic.jpg", "http:pic.jpg").
std::string_view hostPortOf(std::string_view url);

// Where the password of the URL's user information lies; nothing when the user information
// has no ':' (an empty password after a ':' is a password of length 0).
struct TextRange {
  std::size_t begin;
  std::size_t length;
};
std::optional<TextRange> passwordRange(std::string_view url);

// The URL with a password in its user information replaced by "***".
std::string redactPassword(std::string_view url);

// The URL without its fragment (from the first '#' on).
std::string_view withoutFragment(std::string_view url);

// The URL with its user information (and the '@' after it) removed.
std::string withoutUserInfo(std::string_view url);

struct Credentials {
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded; empty when the URL names only a user
};

// The user information of the URL, when it has any.
std::optional<Credentials> credentialsOf(std::string_view url);

}  // namespace net
