#include "lambda/throw_site.h"

#include <execinfo.h>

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
  void* frames[Record::kMaxFrames + 1];
  const int n = backtrace(frames, static_cast<int>(Record::kMaxFrames + 1));
  // Frame 0 is this function; the throw site comes next.
  lastThrow.count = n > 1 ? static_cast<std::size_t>(n - 1) : 0;
  for (std::size_t i = 0; i < lastThrow.count; ++i) lastThrow.frames[i] = frames[i + 1];
  lastThrow.type = type;
  lastThrow.object = object;
  __real___cxa_throw(object, type, destroy);
}
}
