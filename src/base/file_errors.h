#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// How a file owner's failures read, as the stage that owns the file words them: the error type
// they carry and the word for a failed open ("open", or "create" where the stage says it
// creates the file). Each message is "<operation> <path>: <the system's text>". The names are
// constants that outlive every file.
struct FileErrors {
  std::string_view type;
  std::string_view opening = "open";

  std::unexpected<Error> failure(std::string_view operation, const std::string& path,
                                 int code) const;
  // "<operation> <path>: <cause>", for a cause the system has no text for.
  std::unexpected<Error> refusal(std::string_view operation, const std::string& path,
                                 std::string_view cause) const;
  // "<path> exists and was not written by this function".
  std::unexpected<Error> notWrittenHere(const std::string& path) const;
};
