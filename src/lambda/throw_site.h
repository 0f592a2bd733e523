#pragma once

#include <cstddef>
#include <span>
#include <typeinfo>

// The stack of the most recent C++ throw on this thread, as raw return addresses. Collected in
// the throw itself (the link wraps __cxa_throw), because by the time a catch block runs the
// frames between the throw and the catch are gone. Symbols are looked up only when a fault
// is reported, so a throw costs one backtrace() and nothing runs at start-up.
namespace lambda::throw_site {

struct Record {
  static constexpr std::size_t kMaxFrames = 64;
  void* frames[kMaxFrames];
  std::size_t count = 0;
  const std::type_info* type = nullptr;
  const void* object = nullptr;  // the thrown object
};

const Record& last();

}  // namespace lambda::throw_site
