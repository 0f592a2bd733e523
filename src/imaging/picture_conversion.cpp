#include "imaging/picture_conversion.h"

#include <cerrno>
#include <cstring>

#include "imaging/image_decoder.h"
#include "imaging/image_error.h"
#include "imaging/scratch_file.h"

namespace imaging {
namespace {

Status writePicture(OutputFile& output,
                    const std::function<Result<std::vector<std::uint8_t>>()>& encode) {
  auto png = encode();
  if (!png) return std::unexpected(png.error());
  if (auto written = output.write(*png); !written) return written;
  return output.close();
}

Status closeInput(InputFile& input, const std::string& path) {
  if (std::fclose(input.release()) != 0) {
    return imageFailure("close " + path + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace

Status convertPicture(const std::string& srcFile, const std::string& dest, PixelSink& sink,
                      const std::function<Result<std::vector<std::uint8_t>>()>& encode) {
  auto input = openForReading(srcFile);
  if (!input) return std::unexpected(input.error());

  if (isSameFile(input->get(), dest)) {
    // Creating the destination first would truncate the picture before it is read.
    if (auto decoded = decodeImage(input->get(), sink); !decoded) return decoded;
    auto output = OutputFile::create(dest);
    if (!output) return std::unexpected(output.error());
    if (auto written = writePicture(*output, encode); !written) return written;
    return closeInput(*input, srcFile);
  }

  auto output = OutputFile::create(dest);
  if (!output) return std::unexpected(output.error());
  if (auto decoded = decodeImage(input->get(), sink); !decoded) return decoded;
  if (auto written = writePicture(*output, encode); !written) return written;
  return closeInput(*input, srcFile);
}

}  // namespace imaging
