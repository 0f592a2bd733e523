/*
 * Finds a response header by scanning fields in order; the view points into the head.
 */
#include "base/ascii.h"
#include "net/http_client.h"

namespace net {

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (ascii::equalsIgnoreCase(h.name, name)) return h.value;
  }
  return std::nullopt;
}

}  // namespace net
