#include "base/file_errors.h"

#include <system_error>

std::unexpected<Error> FileErrors::failure(std::string_view operation, const std::string& path,
                                           int code) const {
  // The category's text is strerror's, without its shared buffer (files are also opened on the
  // picture worker thread).
  return fail(ErrorKind::LocalIo, std::string(type),
              std::string(operation) + " " + path + ": " +
                  std::error_code(code, std::generic_category()).message());
}

std::unexpected<Error> FileErrors::refusal(std::string_view operation, const std::string& path,
                                           std::string_view cause) const {
  return fail(ErrorKind::LocalIo, std::string(type),
              std::string(operation) + " " + path + ": " + std::string(cause));
}

std::unexpected<Error> FileErrors::notWrittenHere(const std::string& path) const {
  return fail(ErrorKind::LocalIo, std::string(type),
              path + " exists and was not written by this function");
}
