#include "imaging/image_decoder.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "imaging/image_error.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/png_decoder.h"

namespace imaging {
namespace {

constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                        0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

Status decodeImage(std::FILE* file, PixelSink& sink) {
  std::array<unsigned char, 8> head{};
  const std::size_t got = std::fread(head.data(), 1, head.size(), file);
  if (std::ferror(file)) return imageFailure(std::string("image: read: ") + std::strerror(errno));
  // The decoders read the file from its first byte.
  if (std::fseek(file, 0, SEEK_SET) != 0) {
    return imageFailure(std::string("image: seek: ") + std::strerror(errno));
  }
  if (got == kPngSignature.size() && head == kPngSignature) return decodePng(file, sink);
  if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) return decodeJpeg(file, sink);
  return imageFailure("image: unknown format");
}

}  // namespace imaging
