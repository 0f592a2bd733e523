/*
 * Makes each constructor wait on one process-wide mutex, created at first use.
 */
#include "imaging/decoding_slot.h"

namespace imaging {
namespace {

std::mutex& slot() {
  static std::mutex one;
  return one;
}

}  // namespace

DecodingSlot::DecodingSlot() : hold_(slot()) {}

}  // namespace imaging
