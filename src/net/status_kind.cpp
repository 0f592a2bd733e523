/*
 * Sorts failed statuses for retry decisions; unregistered codes from 500 up are Transient.
 */
#include "net/status_kind.h"

namespace net {

ErrorKind statusKind(long status) {
  if (status >= 500 && status != 501) return ErrorKind::Transient;
  if (status == 429) return ErrorKind::Throttled;
  return ErrorKind::Refused;
}

}  // namespace net
