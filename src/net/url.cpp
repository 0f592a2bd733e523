/*
 * Parses URLs and resolves references through libcurl's URL handles. Each call makes its own
 * handle, so calls share no state. A URL that cannot be set or rebuilt goes through urlError,
 * while a part that cannot be read just comes back empty.
 */
#include "net/url.h"

#include "base/ascii.h"
#include "net/curl_handles.h"

namespace net {
namespace {

constexpr std::string_view kUrlError = "UrlError";

std::unexpected<Error> urlError(CURLUcode code) {
  if (code == CURLUE_OUT_OF_MEMORY)
    return fail(ErrorKind::LocalIo, std::string(kUrlError), "out of memory");
  return fail(ErrorKind::BadInput, std::string(kUrlError), curl_url_strerror(code));
}

// A part of the parsed URL; "" when the URL has none.
std::string part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK) return {};
  // The returned string is built before `owned` is destroyed, so it copies the text while that
  // still exists.
  const CurlString owned(text);
  return text;
}

}  // namespace

Result<Url> parseUrl(const std::string& text) {
  const UrlHandle url(curl_url());
  if (!url) return urlError(CURLUE_OUT_OF_MEMORY);
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS);
      rc != CURLUE_OK) {
    return urlError(rc);
  }
  Url parsed{ascii::lowered(part(url.get(), CURLUPART_SCHEME)), part(url.get(), CURLUPART_HOST),
             part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  // "[::1]" becomes "::1"; the size test keeps front() and back() off an empty host.
  if (parsed.host.size() >= 2 && parsed.host.front() == '[' && parsed.host.back() == ']') {
    parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
  }
  return parsed;
}

Result<std::string> resolveReference(const std::string& base, const std::string& reference) {
  const UrlHandle url(curl_url());
  if (!url) return urlError(CURLUE_OUT_OF_MEMORY);
  constexpr unsigned int kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), kFlags);
  if (rc == CURLUE_OK) rc = curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), kFlags);
  char* text = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(url.get(), CURLUPART_URL, &text, 0);
  if (rc != CURLUE_OK) return urlError(rc);
  const CurlString owned(text);
  return std::string(text);
}

}  // namespace net
