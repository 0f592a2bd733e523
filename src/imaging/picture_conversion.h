#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "imaging/pixel_sink.h"

namespace imaging {

// What reading a picture for the file `dest` gave, before `dest` is touched. The steps run in
// order, each only after the one before it succeeded; `reached` is the one that failed (or
// kDone), and also the one that was running when an exception left readPicture.
struct PictureRead {
  enum class Step { kOpening, kDecoding, kEncoding, kDone };

  Step reached = Step::kOpening;
  bool sourceIsDestination = false;  // known once the source is open
  Error failure{};                   // of step `reached`
  std::vector<std::uint8_t> png;     // when reached == kDone
  Status sourceClosed;
};

using PngEncoding = std::function<Result<std::vector<std::uint8_t>>()>;

// Opens `srcFile`, decodes it into `sink`, encodes the PNG with `encode` and closes the
// source, recording each step in `read` as it goes.
void readPicture(const std::string& srcFile, const std::string& dest, PixelSink& sink,
                 const PngEncoding& encode, PictureRead& read);

// Writes the PNG of `read` to `dest` as the stage does when it decodes and writes in one go:
// the destination is created (truncated) right after the source is opened, so a picture that
// fails to decode or encode leaves it empty; when both name the same file it is created only
// once the picture has been decoded. Every failure to open, create, write or close a file is
// reported, the earliest first.
Status writePicture(const PictureRead& read, const std::string& dest);

// The destination as the stage leaves it when step `read.reached` threw: created if the stage
// had created it by then. Fails only when that creation fails, which in the stage comes before
// the step that threw.
Status destinationBeforeFault(const PictureRead& read, const std::string& dest);

}  // namespace imaging
