#include "intake/gzip_stream.h"

#include <string>

namespace intake {
namespace {

constexpr std::size_t kOutputChunk = 64 * 1024;
constexpr int kGzipOnly = 16 + MAX_WBITS;  // zlib: expect the gzip wrapper, not zlib's

}  // namespace

GzipStream::GzipStream(Sink sink) : sink_(std::move(sink)), out_(kOutputChunk) {
  initialised_ = inflateInit2(&stream_, kGzipOnly) == Z_OK;
}

GzipStream::~GzipStream() {
  if (initialised_) inflateEnd(&stream_);
}

Status GzipStream::feed(std::span<const std::byte> compressed) {
  if (!initialised_) {
    return fail(ErrorKind::LocalIo, kGzipError, "gzip: cannot initialise the decompressor");
  }
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(compressed.data()));
  stream_.avail_in = static_cast<uInt>(compressed.size());
  // inflate may hold output back when the buffer fills, so a full buffer calls it once more.
  bool outputPending = false;
  while (stream_.avail_in > 0 || outputPending) {
    if (!insideMember_) {
      if (inflateReset(&stream_) != Z_OK) {
        return fail(ErrorKind::LocalIo, kGzipError, "gzip: cannot reset the decompressor");
      }
      insideMember_ = true;
    }
    stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
    stream_.avail_out = static_cast<uInt>(out_.size());
    int rc = inflate(&stream_, Z_NO_FLUSH);
    std::size_t produced = out_.size() - stream_.avail_out;
    if (produced > 0) {
      if (Status s = sink_(std::span(out_.data(), produced)); !s) return s;
    }
    outputPending = rc == Z_OK && stream_.avail_out == 0;
    if (rc == Z_STREAM_END) {
      insideMember_ = false;
    } else if (rc == Z_BUF_ERROR && produced == 0) {
      break;  // needs more input than this piece holds
    } else if (rc != Z_OK) {
      std::string cause = stream_.msg != nullptr ? stream_.msg : "corrupt stream";
      // A body the peer sent that does not decode; zlib short of memory is this host's failure.
      return fail(rc == Z_MEM_ERROR ? ErrorKind::LocalIo : ErrorKind::Refused, kGzipError,
                  "gzip: " + cause);
    }
  }
  return {};
}

Status GzipStream::finish() {
  if (insideMember_) return fail(ErrorKind::Refused, kGzipError, "gzip: unexpected EOF");
  return {};
}

}  // namespace intake
