#include "lambda/throw_site.h"

#include <execinfo.h>

#include <algorithm>

namespace lambda::throw_site {

namespace {

thread_local Record lastThrow;

}  // namespace

const Record& last() { return lastThrow; }

}  // namespace lambda::throw_site

// -Wl,--wrap=__cxa_throw sends every throw linked with this library here; the real function is
// reached as __real___cxa_throw. Throws made inside the shared libstdc++ are not wrapped.
extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));

[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using lambda::throw_site::lastThrow;
  using lambda::throw_site::Record;
  constexpr std::size_t kOwnFrames = 4;  // this function, and a sanitizer's interceptor
  void* frames[Record::kMaxFrames + kOwnFrames];
  const int n = backtrace(frames, static_cast<int>(Record::kMaxFrames + kOwnFrames));
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  // The stack starts at the throw site, which is where this function returns to.
  void* const throwSite = __builtin_return_address(0);
  std::size_t first = 0;
  while (first < count && frames[first] != throwSite) ++first;
  if (first == count) first = count > 0 ? 1 : 0;
  lastThrow.count = std::min(count - first, Record::kMaxFrames);
  for (std::size_t i = 0; i < lastThrow.count; ++i) lastThrow.frames[i] = frames[first + i];
  lastThrow.type = type;
  lastThrow.object = object;
  __real___cxa_throw(object, type, destroy);
}
}
