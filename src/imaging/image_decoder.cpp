/*
 * Picks a decoder from a file's leading bytes, rewinds, and passes the file and the caller's sink
 * to it. Reading just the header takes the same path, with a sink that stores the header and
 * declines all pixels. The signature is read from the current position but decoding restarts at
 * byte 0, so callers must pass a file positioned at its start.
 */
#include "imaging/image_decoder.h"

#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include "imaging/image_error.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/png_decoder.h"

namespace imaging {
namespace {

constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                        0x0D, 0x0A, 0x1A, 0x0A};

// Takes the header and ends the decoding there.
class HeaderProbe final : public PixelSink {
 public:
  Status start(ImageHeader header) override {
    header_ = header;
    return {};
  }
  bool wantsPixels() const override { return false; }
  bool wantsRow(std::uint32_t) const override { return false; }
  std::span<const std::uint32_t> columns() const override { return {}; }
  void putRow(std::uint32_t, std::span<const Rgba16>) override {}

  const std::optional<ImageHeader>& header() const { return header_; }

 private:
  std::optional<ImageHeader> header_;
};

}  // namespace

Result<ImageHeader> readImageHeader(std::FILE* file) {
  HeaderProbe probe;
  Status decoded = decodeImage(file, probe);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // A decoding that ends well has started its sink.
  return *probe.header();
}

Status decodeImage(std::FILE* file, PixelSink& sink) {
  std::array<unsigned char, 8> head{};
  const std::size_t got = std::fread(head.data(), 1, head.size(), file);
  // A short read is not a failure in itself: a one-byte file passes here and ends as an unknown
  // format.
  if (std::ferror(file)) {
    return imageFailure(ErrorKind::LocalIo, "image: read: " + systemErrorText(errno));
  }
  // The decoders read the file from its first byte.
  if (std::fseek(file, 0, SEEK_SET) != 0) {
    return imageFailure(ErrorKind::LocalIo, "image: seek: " + systemErrorText(errno));
  }
  if (got == kPngSignature.size() && head == kPngSignature) return decodePng(file, sink);
  // Two bytes are enough here, while the PNG test needs all eight.
  if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) return decodeJpeg(file, sink);
  return imageFailure(ErrorKind::BadInput, "image: unknown format");
}

}  // namespace imaging
