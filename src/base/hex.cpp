#include "base/hex.h"

namespace hex {

std::string lower(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) appendByte(out, b);
  return out;
}

}  // namespace hex
