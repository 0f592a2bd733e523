#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "imaging/faithful_view.h"
#include "imaging/picture_conversion.h"
#include "imaging/png_encoder.h"
#include "imaging/screening_copy.h"
#include "imaging/thumbnail_sampler.h"

namespace imaging {

// The thumbnail and its gray copy from one decoding of the picture, both as PNG files in
// memory, the faithful view the thumbnail is checked against, and the screening copy from the
// same decoding when one is asked for. The gray copy is
// computed from the canvas exactly as the gray stage would get it by decoding the thumbnail's
// PNG, so the thumbnail is never read back. The canvas, the gray plane and the PNG encoder's
// state belong to the maker: one kept for the process allocates none of them again, whichever
// thread it works on.
class ThumbnailMaker {
 public:
  // Called once the decoding has ended, with its outcome, before anything is encoded.
  using DecodingEnded = std::function<void(const Status&)>;

  // Decodes `srcFile` onto the canvas and encodes the thumbnail, meant for the file `dest`
  // (see readPicture). Once `stop` is requested the decoding fails within a row or iMCU row,
  // and a decoded picture is not encoded. With `copy`, the same decoding also feeds the
  // screening copy, and `ended` hears how the decoding went (a file that fails to open ends it
  // before it began) before the thumbnail is encoded.
  void makeThumbnail(const std::string& srcFile, const std::string& dest, PictureRead& read,
                     std::stop_token stop = {}, ScreeningCopySink* copy = nullptr,
                     const DecodingEnded& ended = {});

  // The decoding alone, from a stream open at the picture's start: onto the canvas, and into
  // `copy` when it is given. A copy that cannot begin (its scaler refuses the picture) leaves
  // the canvas alone; its failure is the copy's.
  Status decode(std::FILE* file, ScreeningCopySink* copy, std::stop_token stop);

  // The departure of the thumbnail just decoded from the picture's faithful view
  // (thumbnailDeparture), when the view could be made.
  std::optional<double> departure() const;

  // Whether the thumbnail just decoded shows another picture than the whole: its departure from
  // the faithful view is over the threshold, or the view could not be made.
  bool thumbnailDeparts() const;

  // The canvas just decoded as the thumbnail's PNG.
  Result<std::vector<std::uint8_t>> encodeThumbnail();

  // The gray copy of the thumbnail just made, as PNG.
  Result<std::vector<std::uint8_t>> makeGray();

 private:
  ThumbnailSampler sampler_;
  FaithfulView view_;
  std::vector<std::uint8_t> gray_;
  PngEncoder encoder_;
};

}  // namespace imaging
