/*
 * Each __wrap_ function hands its descriptor and a lambda making the real call to answer(), which
 * counts the call and returns either a queued result or the real one. Tests fill the queue and
 * read the counters through the small functions below. This state is process-wide and outlives a
 * test, so reset has to run between tests.
 */
#include "system_calls.h"

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <deque>

extern "C" {
ssize_t __real_write(int fd, const void* data, std::size_t size);
int __real_close(int fd);
ssize_t __real_pread(int fd, void* data, std::size_t size, off_t offset);
ssize_t __wrap_write(int fd, const void* data, std::size_t size);
int __wrap_close(int fd);
ssize_t __wrap_pread(int fd, void* data, std::size_t size, off_t offset);
int __real_open(const char* path, int flags, ...);
int __real_fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags);
int __wrap_fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags);
int __wrap_open(const char* path, int flags, ...);
}

namespace system_calls {
namespace {

std::deque<Answer> queued;
// Indexed by the value of Call, so both arrays need one slot for each enumerator.
int counts[5];
int descriptors[5];

// The queued answer for this call, after counting it; the real call runs when none is queued or
// the answer asks for it.
template <class Real>
long answer(Call call, int fd, const Real& real) {
  if (fd <= 2) return real();
  counts[static_cast<int>(call)] += 1;
  descriptors[static_cast<int>(call)] = fd;
  // The first answer for this kind of call is taken and the rest keep their order, so an answer
  // queued for close does not hold up a write.
  for (auto it = queued.begin(); it != queued.end(); ++it) {
    if (it->call != call) continue;
    // Copied before the erase, which ends the life of the element.
    const Answer given = *it;
    queued.erase(it);
    if (given.real) real();
    // Set after the real call, which may itself change errno.
    errno = given.error;
    return given.result;
  }
  return real();
}

}  // namespace

void queue(Answer answer) { queued.push_back(answer); }
int count(Call call) { return counts[static_cast<int>(call)]; }
int lastDescriptor(Call call) { return descriptors[static_cast<int>(call)]; }
void reset() {
  queued.clear();
  for (int& c : counts) c = 0;
  for (int& d : descriptors) d = -1;
}

}  // namespace system_calls

using system_calls::Call;

ssize_t __wrap_write(int fd, const void* data, std::size_t size) {
  return system_calls::answer(Call::kWrite, fd, [&] { return __real_write(fd, data, size); });
}

int __wrap_close(int fd) {
  return static_cast<int>(
      system_calls::answer(Call::kClose, fd, [&] { return long{__real_close(fd)}; }));
}

ssize_t __wrap_pread(int fd, void* data, std::size_t size, off_t offset) {
  return system_calls::answer(Call::kPread, fd,
                              [&] { return __real_pread(fd, data, size, offset); });
}

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // A mode argument is passed only with these flags, and reading one that was not passed is
  // undefined. O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared; otherwise
  // opening a plain directory would match.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    std::va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if ((flags & O_TMPFILE) != O_TMPFILE) return __real_open(path, flags, mode);
  // Counted as a call on a descriptor of its own: its answer is the descriptor.
  return static_cast<int>(system_calls::answer(
      Call::kOpenUnnamed, 3, [&] { return long{__real_open(path, flags, mode)}; }));
}

int __wrap_fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return static_cast<int>(system_calls::answer(Call::kSetAttribute, fd, [&] {
    return long{__real_fsetxattr(fd, name, value, size, flags)};
  }));
}
