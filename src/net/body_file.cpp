#include "net/body_file.h"

namespace net {
namespace {

constexpr FileErrors kBodyFileErrors{kReadError};

// What a body that was never opened answers, as an unopened file does to every call.
Status notOpened() { return fail(ErrorKind::LocalIo, std::string(kReadError), "invalid argument"); }

}  // namespace

BodyFile::BodyFile(const std::string& path) {
  if (auto file = InputFile::open(path, kBodyFileErrors)) file_.emplace(std::move(*file));
  if (!file_) {
    measured_ = notOpened();
    return;
  }
  const Result<std::uint64_t> size = file_->size();
  if (size)
    size_ = *size;
  else
    measured_ = std::unexpected(size.error());
}

Status BodyFile::status() const { return measured_; }

Status BodyFile::read(std::uint64_t offset, std::span<char> into) const {
  if (!file_) return notOpened();
  return file_->readAt(offset, into);
}

}  // namespace net
