#pragma once

// Answers for the library's write(2), close(2), pread(2), open(2) of a file without a name
// (O_TMPFILE) and fsetxattr(2) that a kernel gives rarely, or a file system this machine lacks,
// and a test cannot bring about otherwise. The test binary is linked with --wrap for these calls,
// so every call the library makes passes through here and, unless an answer is queued, on to the
// system. Only descriptors above 2 are answered for: the standard streams belong to the test.
// The C library's own calls (fclose's close) do not pass through the wrappers.
namespace system_calls {

enum class Call { kWrite, kClose, kPread, kOpenUnnamed, kSetAttribute };

struct Answer {
  Call call;
  int result;         // what the call returns: 0 (no byte), or -1 with `error`
  int error = 0;      // errno for a result of -1
  bool real = false;  // make the real call first and answer with `result` anyway (an
                      // interrupted close that closed)
};

// The next call of `answer.call` answers so, once.
void queue(Answer answer);
// Calls of `call` the library made since the last reset, and the descriptor of the last one.
int count(Call call);
int lastDescriptor(Call call);
void reset();

}  // namespace system_calls
