#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "imaging/picture_conversion.h"
#include "imaging/png_encoder.h"
#include "imaging/thumbnail_sampler.h"

namespace imaging {

// The thumbnail and its gray copy from one decoding of the picture, both as PNG files in
// memory. The gray copy is computed from the canvas exactly as the gray stage would get it by
// decoding the thumbnail's PNG, so the thumbnail is never read back. The canvas, the gray plane
// and the PNG encoder's state belong to the maker: one kept for the process allocates none of
// them again, whichever thread it works on.
class ThumbnailMaker {
 public:
  // Decodes `srcFile` onto the canvas and encodes the thumbnail, meant for the file `dest`
  // (see readPicture). Once `stop` is requested the decoding fails within a row or iMCU row,
  // and a decoded picture is not encoded.
  void makeThumbnail(const std::string& srcFile, const std::string& dest, PictureRead& read,
                     std::stop_token stop = {});

  // The gray copy of the thumbnail just made, as PNG.
  Result<std::vector<std::uint8_t>> makeGray();

 private:
  ThumbnailSampler sampler_;
  std::vector<std::uint8_t> gray_;
  PngEncoder encoder_;
};

}  // namespace imaging
