#pragma once

#include <optional>
#include <string>
#include <string_view>

// URL texts read as RFC 3986 lays them out, without normalising anything: the scheme before
// the first ':', and for "scheme://" URLs the authority up to the first '/', '?' or '#',
// whose user information ends at its last '@'.
namespace net {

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
