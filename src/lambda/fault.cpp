#include "lambda/fault.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <span>
#include <typeinfo>

#include "lambda/symbol_names.h"
#include "lambda/throw_site.h"

// GCC's libbacktrace (shipped with libgcc), which reads DWARF line tables and symbol tables.
// Its header lives in GCC's private include directory, which other compilers do not search.
extern "C" {
struct backtrace_state;
using backtrace_error_callback = void (*)(void* data, const char* msg, int errnum);
using backtrace_full_callback = int (*)(void* data, std::uintptr_t pc, const char* filename,
                                        int lineno, const char* function);
using backtrace_syminfo_callback = void (*)(void* data, std::uintptr_t pc, const char* symname,
                                            std::uintptr_t symval, std::uintptr_t symsize);
backtrace_state* backtrace_create_state(const char* filename, int threaded,
                                        backtrace_error_callback error_callback, void* data);
int backtrace_pcinfo(backtrace_state* state, std::uintptr_t pc, backtrace_full_callback callback,
                     backtrace_error_callback error_callback, void* data);
int backtrace_syminfo(backtrace_state* state, std::uintptr_t addr,
                      backtrace_syminfo_callback callback, backtrace_error_callback error_callback,
                      void* data);
}

namespace lambda {

namespace {

void ignoreError(void*, const char*, int) {}

struct Lookup {
  std::string path;
  long line = 0;
  std::string function;
};

int takeFirstLine(void* data, std::uintptr_t, const char* filename, int lineno,
                  const char* function) {
  auto* lookup = static_cast<Lookup*>(data);
  if (filename != nullptr && lookup->path.empty()) {
    lookup->path = filename;
    lookup->line = lineno;
  }
  if (function != nullptr && lookup->function.empty()) lookup->function = function;
  return 1;  // the innermost inlined frame is the most precise
}

void takeSymbol(void* data, std::uintptr_t, const char* symname, std::uintptr_t, std::uintptr_t) {
  auto* lookup = static_cast<Lookup*>(data);
  if (symname != nullptr && lookup->function.empty()) lookup->function = symname;
}

StackFrame symbolise(backtrace_state* state, void* address, bool isReturnAddress) {
  // A return address points past the call; the call itself is one byte earlier.
  const auto pc = reinterpret_cast<std::uintptr_t>(address) - (isReturnAddress ? 1 : 0);
  Lookup lookup;
  if (state != nullptr) {
    backtrace_pcinfo(state, pc, takeFirstLine, ignoreError, &lookup);
    if (lookup.function.empty()) backtrace_syminfo(state, pc, takeSymbol, ignoreError, &lookup);
  }
  Dl_info info{};
  const bool found = dladdr(reinterpret_cast<void*>(pc), &info) != 0;
  if (lookup.function.empty() && found && info.dli_sname != nullptr)
    lookup.function = info.dli_sname;
  if (lookup.path.empty()) {
    lookup.path = found && info.dli_fname != nullptr ? info.dli_fname : "";
    lookup.line = 0;
  }
  StackFrame frame;
  frame.path = std::move(lookup.path);
  frame.line = lookup.line;
  if (!lookup.function.empty()) {
    frame.label = functionLabel(demangle(lookup.function.c_str()));
  } else {
    // A stripped object names nothing; its offset still finds the function offline
    // (addr2line -f -e OBJECT OFFSET against the unstripped build).
    const std::uintptr_t base = found ? reinterpret_cast<std::uintptr_t>(info.dli_fbase) : 0;
    char offset[2 + 2 * sizeof(std::uintptr_t) + 1];
    std::snprintf(offset, sizeof offset, "0x%jx", static_cast<std::uintmax_t>(pc - base));
    frame.label = offset;
  }
  return frame;
}

std::vector<StackFrame> symbolise(std::span<void* const> addresses) {
  // Made at the first fault and kept: the local endpoint outlives faults, and libbacktrace
  // has no way to free a state.
  static backtrace_state* const state = backtrace_create_state(nullptr, 0, ignoreError, nullptr);
  std::vector<StackFrame> frames;
  frames.reserve(std::min(addresses.size(), kMaxStackFrames));
  for (std::size_t i = 0; i < addresses.size() && frames.size() < kMaxStackFrames; ++i) {
    frames.push_back(symbolise(state, addresses[i], true));
  }
  return frames;
}

std::string messageOf(const std::exception_ptr& current) {
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? s : "";
  } catch (...) {
    return "unknown exception";
  }
}

// The thrown object, when the language lets us see it, to tell this exception's record from
// a stale one of the same type.
const void* objectOf(const std::exception_ptr& current) {
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return dynamic_cast<const void*>(&e);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

Fault describeCurrentException() {
  Fault fault;
  const std::exception_ptr current = std::current_exception();
  const std::type_info* type = abi::__cxa_current_exception_type();
  // Copy the record before rethrowing: a rethrow does not touch it, but be explicit.
  const throw_site::Record record = throw_site::last();
  fault.message = messageOf(current);
  fault.type = type != nullptr ? unqualifiedName(demangle(type->name())) : "unknown";
  const void* object = objectOf(current);
  const bool fromThrow = type != nullptr && record.type != nullptr && *record.type == *type &&
                         (object == nullptr || object == record.object);
  if (fromThrow) {
    fault.stackTrace = symbolise(std::span(record.frames, record.count));
  } else {
    // From the catch block: this function's caller and what called it.
    void* frames[kMaxStackFrames + 4];
    const int n = backtrace(frames, static_cast<int>(kMaxStackFrames + 4));
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    void* const caller = __builtin_return_address(0);
    std::size_t first = 0;
    while (first < count && frames[first] != caller) ++first;
    if (first == count) first = 0;
    fault.stackTrace = symbolise(std::span(frames + first, count - first));
  }
  return fault;
}

}  // namespace lambda
