#include "lambda/log.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace lambda {

void logLine(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  const std::size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line += text;
  if (!line.ends_with('\n')) line += '\n';
  // One write, so the line is never split by other output.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace lambda
