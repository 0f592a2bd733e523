#include "intake/screening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "aws/rekognition.h"
#include "net/url_text.h"
#include "unique_fd.h"

namespace {

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  bool isOpen() const { return static_cast<bool>(fd_); }

  // The whole rest of the file, or nothing on a read failure.
  std::optional<std::string> readAll() const {
    std::string bytes;
    struct stat info {};
    if (::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    while (true) {
      const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) return bytes;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  UniqueFd fd_;
};

void logText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

Verdict judgeLabels(std::vector<std::string> labels) {
  Verdict verdict{true, std::move(labels)};
  for (const std::string& name : verdict.labels) {
    if (name.find("Cat") != std::string::npos) verdict.ok = false;
  }
  return verdict;
}

std::string formatLabels(const std::vector<std::string>& labels) {
  std::string out = "[";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(net::escapeControlBytes(labels[i]));
  }
  out.push_back(']');
  return out;
}

Verdict screenImage(const aws::Session& session, const std::string& src) {
  const ReadOnlyFile file(src);
  if (!file.isOpen()) {
    logText("Could not open image for recognition\n");
    return {true, {}};
  }
  const std::optional<std::string> image = file.readAll();
  if (!image) {
    logText("Could not read image for recognition\n");
    return {true, {}};
  }
  auto labels = aws::rekognition::detectLabels(session, *image);
  if (!labels) {
    // The format's own line end follows the message, even when the message ends in one.
    logText("Could not perform image recognition: " + labels.error().forLog() + "\n");
    return {true, {}};
  }
  return judgeLabels(std::move(*labels));
}

Verdict IsImageAcceptable(const std::string& src) { return screenImage(aws::sess, src); }
