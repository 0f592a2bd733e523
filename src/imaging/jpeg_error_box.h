#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>

namespace imaging::jpeg {

// libjpeg's error handling, boxed: its error exit, and every warning that means lost or invented
// pixels, record the message and jump back to the setjmp in runBoxed.
struct ErrorBox {
  struct Manager : jpeg_error_mgr {
    ErrorBox* owner = nullptr;
  };

  Manager manager{};
  std::jmp_buf jump{};
  int code = 0;
  char message[JMSG_LENGTH_MAX] = {};

  ErrorBox();
  ErrorBox(const ErrorBox&) = delete;
  ErrorBox& operator=(const ErrorBox&) = delete;
};

// Warnings that leave every pixel as the file defines it.
bool isHarmlessWarning(int code);

// Runs `step`, a function whose frames hold only trivially destructible objects, so that
// libjpeg's longjmp out of it skips no destructor. False when libjpeg failed; the box then holds
// the failure.
template <class Step>
bool runBoxed(ErrorBox& box, Step&& step) {
  if (setjmp(box.jump) != 0) return false;
  step();
  return true;
}

}  // namespace imaging::jpeg
